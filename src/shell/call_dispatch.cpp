#include "shell/call_dispatch.h"

#include <utility>

#include "shell/page_script.h"
#include "support/log.h"

namespace corvane::shell {

using support::fail;

CallDispatch::CallDispatch(std::shared_ptr<Dispatcher> dispatcher,
                           std::shared_ptr<ServiceStarter> starter, std::string token)
    : dispatcher_(std::move(dispatcher)), starter_(std::move(starter)), token_(std::move(token)) {}

CallDispatch::~CallDispatch() {
  *alive_ = false;
}

void CallDispatch::setMethods(std::shared_ptr<const MethodTable> methods) {
  methods_ = std::move(methods);
}

void CallDispatch::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (methods_ == nullptr || !jsc_value_is_string(value)) {
    support::logLine("shell: dropped a call from outside the app's page");
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  // Only the script injected into the page's top frame knows the token.
  if (!message.starts_with(callMessagePrefix(token_))) {
    support::logLine("shell: dropped a call from outside the app's page");
    return;
  }

  const CallId id{++lastCall_};
  pending_.emplace(id,
                   Pending{decltype(Pending::reply)::adopt(webkit_script_message_reply_ref(reply)),
                           GObjectPtr<JSCContext>::share(jsc_value_get_context(value))});
  // A method that never waits is answered here and now (see Method::onWindowThread), once
  // its service has started. Finding the method reads the message once more than answering
  // it does: a few microseconds.
  const Method* method = calledMethod(*methods_, message);
  const std::string name = method != nullptr ? calledName(message) : std::string();
  if (method != nullptr && method->onWindowThread && starter_->started(name)) {
    CallHeader header;
    std::string answer = answerCall(*methods_, message, &header);
    finish(id, header, std::move(answer));
    return;
  }
  // Every other call on a worker: a call that waits (in a dialog, on a device, for its
  // service to start) must never hold up another. The job owns what it uses, so it may
  // outlive the window.
  std::string label = "call " + (name.empty() ? std::string("of an unknown method") : name);
  const bool queued = dispatcher_->toWorker(
      std::move(label), [dispatcher = dispatcher_, starter = starter_, methods = methods_,
                         alive = alive_, message = std::move(message), name, id, this] {
        CallHeader header;
        std::string answer;
        if (support::Status started = starter->waitUntilStarted(name); !started) {
          header.method = name;
          answer = replyText(std::unexpected(std::move(started.error())));
        } else {
          answer = answerCall(*methods, message, &header);
        }
        dispatcher->toWindow(
            [this, alive, id, header = std::move(header), answer = std::move(answer)]() mutable {
              if (*alive) finish(id, header, std::move(answer));
            });
      });
  if (!queued) finish(id, CallHeader{}, replyText(fail("the application is closing")));
}

void CallDispatch::finish(CallId id, const CallHeader& header, std::string replyText) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;
  const Pending pending = std::move(found->second);
  pending_.erase(found);
  // A call of no known method is answered whole and leaves nothing to encode against.
  const std::string wire =
      header.method.empty()
          ? wholeReply(id, replyText)
          : replyEncoder_.encode(header.method, header.heldReply, id, std::move(replyText));
  const auto reply =
      GObjectPtr<JSCValue>::adopt(jsc_value_new_string(pending.context.get(), wire.c_str()));
  webkit_script_message_reply_return_value(pending.reply.get(), reply.get());
}

void CallDispatch::forgetPage() {
  replyEncoder_.clear();
}

void CallDispatch::dropAll() {
  pending_.clear();
}

}  // namespace corvane::shell
