// The native service the page works the mixer through: it owns the engine, opens the
// load and export dialogs, decodes stems and writes exports on the calling thread, and
// answers every control call with the engine's state after the command.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "audioengine/engine.h"
#include "audioengine/output/sound_output.h"
#include "audioengine/session/mix_file.h"
#include "audioengine/session/sections.h"
#include "audioengine/state_json.h"
#include "audioengine/state_model.h"
#include "shell/dialogs.h"
#include "shell/events.h"
#include "shell/service.h"
#include "support/error.h"

namespace corvane::app {

// The answer of a call that arrives before the service has its dialogs or its engine.
inline constexpr const char* kNotInitialised = "application is not initialised";

// The loop as the page receives it: {"start", "end", "looping"}, null for an end not set.
shell::Json loopJSON(const audioengine::LoopState& loop);

// The levels as the page receives them: {"master", "clip", "tracks": [{"id", "level",
// "solo", "pan"}]}, peaks in full-scale units (1 is 0 dBFS).
shell::Json levelsJSON(const audioengine::LevelReport& report);

// The folder of a session's first stem (`firstStem`), where the file dialogs open:
// exports and mixes are usually kept beside the song's stems, and the next song's stems
// near them. Empty for no stem: the toolkit's choice.
std::string sessionFolder(const std::string& firstStem);

class MixerService : public shell::Service {
 public:
  // `makeOutput` opens the sound output on the first load (ALSA in the program).
  // `playErrorFd` receives the "err" line of a failed Play (standard output).
  explicit MixerService(audioengine::OutputFactory makeOutput, int playErrorFd = 1);
  ~MixerService() override;
  MixerService(const MixerService&) = delete;
  MixerService& operator=(const MixerService&) = delete;

  // The dialogs of the application; set once, before the application runs.
  void setApp(shell::Dialogs* app) { app_ = app; }
  // Where the outcome of OpenPaths goes; set once, before the application runs.
  void setEvents(shell::EventEmitter* events) { events_ = events; }
  // Stems to load as soon as the engine exists (the program's command line).
  void setStartupPaths(std::vector<std::string> paths) { startupPaths_ = std::move(paths); }

  // shell::Service
  std::string name() const override;
  support::Status startup(std::stop_token stop) override;
  void shutdown() override;
  std::vector<shell::Method> methods() override;

  // The page's methods, one engine command each.
  audioengine::MixerState GetState() const;
  support::Result<audioengine::MixerState> LoadStems();
  support::Result<audioengine::MixerState> Play();
  support::Result<audioengine::MixerState> Pause();
  support::Result<audioengine::MixerState> Stop();
  support::Result<audioengine::MixerState> Seek(std::int64_t frame);
  support::Result<audioengine::MixerState> SetTrackMute(std::int64_t trackID, bool muted);
  support::Result<audioengine::MixerState> SetTrackGain(std::int64_t trackID, double gain);
  support::Result<audioengine::MixerState> SetLowShelf(std::int64_t trackID, double freq,
                                                       double gainDB, double q);
  support::Result<audioengine::MixerState> SetMidPeak(std::int64_t trackID, double freq,
                                                      double gainDB, double q);
  support::Result<audioengine::MixerState> SetHighShelf(std::int64_t trackID, double freq,
                                                        double gainDB, double q);
  // The written file's path; empty when the user cancels the save dialog.
  support::Result<std::string> ExportMix();

  // Loads `paths` as choosing them in Load Stems does, for stems that come from elsewhere
  // (dropped on the window, named on the command line), and tells the page: the event
  // "stems-opened" with {"state": the mixer state} or {"error": the text}. When
  // `onlyWavNames` is set, a path whose name does not end in .wav or .wave is refused.
  // Waits for the engine when it does not exist yet.
  void OpenPaths(const std::vector<std::string>& paths, bool onlyWavNames);

  // Solo, pan and the meters: each answers the levels with every track's solo and pan
  // (silent levels without an engine or while nothing plays).
  support::Result<audioengine::LevelReport> SetTrackSolo(std::int64_t trackID, bool soloed);
  support::Result<audioengine::LevelReport> SetTrackPan(std::int64_t trackID, double pan);
  audioengine::LevelReport GetLevels() const;
  audioengine::LevelReport ResetClip();

  // The A-B loop (mixer_service_loop.cpp): each answers the loop as the command left it.
  audioengine::LoopState GetLoop() const;
  support::Result<audioengine::LoopState> SetLoopStart();
  support::Result<audioengine::LoopState> SetLoopEnd();
  support::Result<audioengine::LoopState> SetLoop(std::int64_t start, std::int64_t end);
  support::Result<audioengine::LoopState> SetLooping(bool on);
  support::Result<audioengine::LoopState> ClearLoop();
  // The loop's frames of the mix, rendered as ExportMix renders the whole of it; the
  // written file's path, empty when the user cancels the save dialog.
  support::Result<std::string> ExportLoop();

  // Speed and key (mixer_service_tempo.cpp): each answers them as they stand after the
  // call. A value out of range, or not a number, is refused and changes nothing.
  audioengine::TempoSettings GetTempo() const;
  support::Result<audioengine::TempoSettings> SetSpeed(double factor);
  support::Result<audioengine::TempoSettings> SetKey(double semitones);

  // The count-in and the speed trainer (mixer_service_practice.cpp): each answers the
  // practice settings as they stand after the call; a value out of range is refused and
  // changes nothing.
  audioengine::PracticeSettings GetPractice() const;
  support::Result<audioengine::PracticeSettings> SetSongTempo(double bpm);
  support::Result<audioengine::PracticeSettings> SetCountIn(audioengine::CountInSettings countIn);
  support::Result<audioengine::PracticeSettings> SetTrainer(audioengine::TrainerSettings trainer);

  // The song's named sections (mixer_service_sections.cpp), in start order: each answers
  // them as the call left them. A section is added at the frame being heard, named
  // "Section N"; Loop Section sets the loop to a section and turns looping on, answering
  // the loop. A load clears them; Open Mix sets the mix's.
  std::vector<audioengine::Section> GetSections() const;
  support::Result<std::vector<audioengine::Section>> AddSection();
  support::Result<std::vector<audioengine::Section>> RenameSection(std::int64_t index,
                                                                   const std::string& name);
  support::Result<std::vector<audioengine::Section>> RemoveSection(std::int64_t index);
  support::Result<audioengine::LoopState> LoopSection(std::int64_t index);

  // Mix files (mixer_service_mix_file.cpp). SaveMix writes the stems, every track's
  // settings, the loop and the sections through a save dialog: the path, empty when
  // cancelled.
  support::Result<std::string> SaveMix();
  // OpenMix loads a mix file's stems and applies its settings and loop, and takes its
  // sections; none when the
  // user cancels. A refusal (the file, or a stem missing or changed) leaves the session
  // as it was.
  struct OpenedMix {
    audioengine::MixerState state;
    audioengine::LoopState loop;
    audioengine::MixDocument mix;
  };
  support::Result<std::optional<OpenedMix>> OpenMix();

 private:
  // The loaded session's first stem as it was loaded; empty with none.
  std::string firstStemPath() const;
  // While playing, reads the levels twenty times a second and sends the page those that
  // would change its meters, as the event "levels" (mixer_service_levels.cpp); asleep
  // until Play wakes it, and idle while the page does not poll the state at the playing
  // pace (a page out of sight polls far less).
  void pushLevels(std::stop_token stop);
  void wakeLevelPush();
  // The page's state poll came now.
  void notePagePoll();
  bool pageIsPolling() const;
  // Sends one command (`send`) and answers with what `answer` reads from the engine after
  // it: the state, the loop or the levels. Without an engine (the shell starts the service
  // before the page can call, so only a misuse gets here) there is nothing to command.
  template <typename Send, typename Answer>
  auto command(Send&& send, Answer answer)
      -> support::Result<std::invoke_result_t<Answer, audioengine::Engine&>> {
    if (!engine_) return support::fail(kNotInitialised);
    const support::Status reply = send(*engine_);
    if (!reply) return std::unexpected(reply.error());
    return std::invoke(answer, *engine_);
  }
  template <typename Send>
  support::Result<audioengine::MixerState> control(Send&& send) {
    return command(std::forward<Send>(send), &audioengine::Engine::State);
  }
  // Decodes `paths` and hands the session to the engine: the shared end of every load.
  support::Result<audioengine::MixerState> loadPaths(const std::vector<std::string>& paths);
  // Removes the files of exports still being written once they have had a moment to end.
  void settleExports();
  // Writes an export at `path` with `write`; the path, or the write's error.
  support::Result<std::string> writeExport(
      std::string path, const std::function<support::Status(const std::string&)>& write);
  template <typename Send>
  support::Result<audioengine::LoopState> loopControl(Send&& send) {
    return command(std::forward<Send>(send), &audioengine::Engine::Loop);
  }
  std::vector<shell::Method> loopMethods();
  std::vector<shell::Method> tempoMethods();
  std::vector<shell::Method> practiceMethods();
  // Sends the page the event "tempo" ({"speed", "key"}) when the engine has moved the
  // speed by itself (the trainer) since the last look; asked on every state answered.
  void tellTrainerMoves();
  std::vector<shell::Method> mixFileMethods();
  std::vector<shell::Method> sectionMethods();
  // Runs `change` on the sections with the engine's state, under the sections' lock; the
  // sections after it.
  support::Result<std::vector<audioengine::Section>> changeSections(
      const std::function<support::Status(audioengine::SectionList&,
                                          const audioengine::MixerState&)>& change);
  // A state as the page's JSON result.
  support::Result<shell::JsonText> asJSON(support::Result<audioengine::MixerState> state);

  audioengine::OutputFactory makeOutput_;
  int playErrorFd_;
  // Both are set before any page call can arrive (the shell starts services before the
  // page loads) and never change afterwards, so calls read them without a lock.
  shell::Dialogs* app_ = nullptr;
  shell::EventEmitter* events_ = nullptr;
  std::vector<std::string> startupPaths_;
  std::unique_ptr<audioengine::Engine> engine_;
  std::atomic<bool> engineReady_{false};  // engine_ is set

  // The exports being written, by path: a file not finished when the program ends is
  // removed, so no truncated file stays under the chosen name.
  std::mutex exportsMutex_;
  std::condition_variable exportsChanged_;
  std::multiset<std::string> exports_;
  bool closing_ = false;
  audioengine::MixerStateWriter stateWriter_;
  std::atomic<std::uint64_t> trainerMovesTold_{0};

  // The loaded session's sections. A load takes the lock around the engine's own load
  // and the change of the sections, so no call sees the new song with the old sections.
  mutable std::mutex sectionsMutex_;
  audioengine::SectionList sections_;

  std::atomic<std::chrono::steady_clock::rep> lastPagePoll_{0};
  std::mutex levelPushMutex_;
  std::condition_variable_any levelPushWake_;
  bool levelPushPlay_ = false;  // a Play not yet seen by the push
  // Last, so that it stops before the engine goes.
  std::jthread levelPush_;
};

}  // namespace corvane::app
