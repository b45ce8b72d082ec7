// The page's calls from the moment the view hands one over to the moment its reply goes
// back: who may call, where the call runs (the window's thread for a method that never
// waits, a worker otherwise, after its service has started), and the reply, encoded
// against the one the page holds, returned on the window's thread.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "shell/bridge.h"
#include "shell/call_id.h"
#include "shell/dispatcher.h"
#include "shell/gobject_ptr.h"
#include "shell/reply_encoding.h"
#include "shell/service_starter.h"

namespace corvane::shell {

class CallDispatch {
 public:
  CallDispatch(std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ServiceStarter> starter,
               std::string token);
  ~CallDispatch();
  CallDispatch(const CallDispatch&) = delete;
  CallDispatch& operator=(const CallDispatch&) = delete;

  // Before the page can call.
  void setMethods(std::shared_ptr<const MethodTable> methods);

  // Window thread: one message from the page's bridge, sent by a page on the app's origin
  // (checked by the caller). A message without the page's token is dropped unanswered.
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  // Window thread: the page that held earlier replies is gone (a new page committed).
  void forgetPage();
  // Window thread, at exit: calls still owed get no answer.
  void dropAll();

 private:
  struct Pending {
    GObjectPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    GObjectPtr<JSCContext> context;  // where the reply's value is made
  };
  void finish(CallId id, const CallHeader& header, std::string replyText);

  std::shared_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<ServiceStarter> starter_;
  const std::string token_;
  std::shared_ptr<const MethodTable> methods_;
  // Window thread only. Shared with the workers' completions, which check it still lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::uint64_t lastCall_ = 0;
  std::map<CallId, Pending> pending_;
  ReplyEncoder replyEncoder_;
};

}  // namespace corvane::shell
