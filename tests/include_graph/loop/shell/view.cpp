#include "shell/view.h"

#include "shell/window.h"
