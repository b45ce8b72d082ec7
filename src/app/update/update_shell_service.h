// The update library's service as one of the shell's services, and the whole update
// wiring of the program's start. Neither the shell nor mendrel knows the other; this
// adapter is where they meet.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "mendrel/update_service.h"
#include "shell/events.h"
#include "shell/service.h"

namespace corvane::app {

// Hosts a mendrel::UpdateService as the shell's "mendrel.UpdateService": the page calls
// "mendrel.UpdateService.CurrentVersion", ".AvailableUpdateVersion", ".UpdateState",
// ".Update" and ".Restart" without arguments, and receives its events.
class UpdateShellService final : public shell::Service {
 public:
  explicit UpdateShellService(std::unique_ptr<mendrel::UpdateService> service);
  ~UpdateShellService() override;

  // Where the service's events go from now on. The application, and so its emitter,
  // exists only after the services were made; events sent before are dropped (the page
  // asks for the status when it starts). The emitter must outlive this service.
  void connectEvents(shell::EventEmitter& events);

  std::string name() const override;
  support::Status startup(std::stop_token stop) override;
  void shutdown() override;
  // An update being installed is finished before the process ends.
  std::string mustFinish() const override;
  std::vector<shell::Method> methods() override;

  mendrel::UpdateService& updateService() { return *service_; }

 private:
  class Forwarder;
  std::shared_ptr<Forwarder> forwarder_;
  std::unique_ptr<mendrel::UpdateService> service_;
};

// Step 2 of the program's start: the update settings of this build, the restart
// function, the decision to install without asking, and the update service.
std::shared_ptr<UpdateShellService> createUpdateService(std::string appVersion);

}  // namespace corvane::app
