/*
 * The keys are written in their documented order, and the ordered Json type keeps that order.
 */
#include "mendrel/update_status.h"

namespace mendrel {

Json toJson(const UpdateStatus& status) {
  Json out = Json::object();
  out["status"] = status.Status;
  out["version"] = status.Version;
  out["error"] = status.Error;
  out["restartRequired"] = status.RestartRequired;
  return out;
}

}  // namespace mendrel
