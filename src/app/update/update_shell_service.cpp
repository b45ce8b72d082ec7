/*
 * Adapts a mendrel update service to the shell's service interface. The constructor gives the
 * library a shared Forwarder as its event sink. connectEvents later points it at the shell's
 * emitter, and events emitted before that are dropped. One shell method is made for each library
 * method name; it calls that method with an empty JSON array and ignores the page's arguments.
 * createUpdateService reads the build's settings, probes whether the executable's folder is
 * writable, and builds the service from the resulting configuration.
 */
#include "app/update/update_shell_service.h"

#include "app/update/auto_apply.h"
#include "app/update/update_settings.h"

namespace corvane::app {

// Hands the library's events to the shell's emitter once there is one.
class UpdateShellService::Forwarder final : public mendrel::EventSink {
 public:
  void connect(shell::EventEmitter& events) { events_.store(&events); }
  void Emit(std::string_view name, const mendrel::Json& payload) override {
    if (shell::EventEmitter* events = events_.load()) events->emit(name, payload);
  }

 private:
  // Atomic so that connect can race with Emit; until connect, Emit reads null and drops the event.
  std::atomic<shell::EventEmitter*> events_{nullptr};
};

UpdateShellService::UpdateShellService(std::unique_ptr<mendrel::UpdateService> service)
    : forwarder_(std::make_shared<Forwarder>()), service_(std::move(service)) {
  service_->setEventSink(forwarder_);
}

UpdateShellService::~UpdateShellService() = default;

void UpdateShellService::connectEvents(shell::EventEmitter& events) {
  forwarder_->connect(events);
}

std::string UpdateShellService::name() const {
  return service_->ServiceName();
}

support::Status UpdateShellService::startup(std::stop_token stop) {
  return service_->ServiceStartup(std::move(stop), mendrel::ServiceOptions{name()});
}

void UpdateShellService::shutdown() {
  (void)service_->ServiceShutdown();
}

std::string UpdateShellService::mustFinish() const {
  if (service_->UpdateState().Status == mendrel::kStatusUpdating) {
    return "the update being installed";
  }
  return {};
}

std::vector<shell::Method> UpdateShellService::methods() {
  std::vector<shell::Method> methods;
  for (const std::string& method : service_->MethodNames()) {
    methods.push_back(
        shell::Method{method, {}, [service = service_.get(), method](const shell::Json&) {
                        return service->CallMethod(method, mendrel::Json::array());
                      }});
  }
  return methods;
}

std::shared_ptr<UpdateShellService> createUpdateService(std::string appVersion) {
  const UpdateSettings settings = buildUpdateSettings();
  const bool autoApply = canAutoApplyUpdate();
  return std::make_shared<UpdateShellService>(
      mendrel::NewUpdateService(updateConfig(std::move(appVersion), settings, autoApply)));
}

}  // namespace corvane::app
