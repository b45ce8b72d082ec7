/*
 * Implements the bounded ring that carries commands to the engine loop. Posters block under the
 * mutex until there is room or the queue is closed, and each post wakes both the
 * condition-variable waiters and the loop's stream buffer. The loop takes commands with take
 * (blocking, stop-aware) or tryTake. closeAndAnswerRest marks the queue closed, empties it under
 * the lock and answers each leftover command after unlocking.
 */
#include "audioengine/engine_commands.h"

#include <type_traits>
#include <utility>

#include "audioengine/stream_buffer.h"

namespace corvane::audioengine {

void answerClosed(engineCommand& command) {
  std::visit(
      [](auto& cmd) {
        using Cmd = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<Cmd, closeCmd>) {
          cmd.reply.set_value();
        } else {
          // Every other reply is a Status or Result promise, so one failure value answers all of
          // them.
          cmd.reply.set_value(support::fail(kEngineClosedMessage));
        }
      },
      command);
}

bool commandQueue::post(engineCommand& command) {
  {
    support::MutexLock lock(mu);
    cond.wait(mu, [&]() REQUIRES(mu) { return closed || count < kCapacity; });
    if (closed) return false;
    // The next free slot is head+count wrapped; with head 30 and count 5 it is 35 % 32 = 3.
    ring[(head + count) % kCapacity].emplace(std::move(command));
    ++count;
  }
  cond.notify_all();
  // This interrupts the loop's wait on its stream buffer, so a playing loop handles the command
  // without waiting for audio space.
  wakeLoop();
  return true;
}

std::optional<engineCommand> commandQueue::tryTake() {
  std::optional<engineCommand> taken;
  {
    support::MutexLock lock(mu);
    if (count == 0) return taken;
    taken = std::move(ring[head]);
    ring[head].reset();
    head = (head + 1) % kCapacity;
    --count;
  }
  cond.notify_all();  // a poster may be waiting for room
  return taken;
}

std::optional<engineCommand> commandQueue::take(std::stop_token stop) {
  {
    support::MutexLock lock(mu);
    if (!cond.wait(mu, stop, [&]() REQUIRES(mu) { return count > 0; })) return std::nullopt;
  }
  return tryTake();  // only the loop takes, so the command is still there
}

void commandQueue::closeAndAnswerRest() {
  std::array<std::optional<engineCommand>, kCapacity> rest;
  {
    support::MutexLock lock(mu);
    closed = true;
    for (std::size_t i = 0; i < count; ++i) {
      rest[i] = std::move(ring[(head + i) % kCapacity]);
      ring[(head + i) % kCapacity].reset();
    }
    count = 0;
  }
  cond.notify_all();  // posters waiting for room learn that the queue is closed
  // Promises are fulfilled only after the mutex is released, so callers woken by their reply never
  // meet a held lock.
  for (auto& command : rest) {
    if (command) answerClosed(*command);
  }
}

void commandQueue::wakeLoop() {
  // Until the loop sets a target this is null and a post only queues.
  if (streamBuffer* target = wakeTarget.load()) target->Interrupt();
}

}  // namespace corvane::audioengine
