"""Driving the real Corvane window as a user would: the program's process, its page over
the accessibility bus, the GTK file dialogs, the X window and the sound heard at the
PulseAudio null sink. Shared by the whole-program tests, the screenshots and the window
benchmarks."""
