#include "shell/dispatcher.h"

#include <glib.h>

#include <system_error>
#include <utility>

#include "support/log.h"

namespace corvane::shell {

struct Dispatcher::Pool {
  struct Job {
    std::string label;
    std::function<void()> run;
  };

  explicit Pool(std::size_t maxWorkers) : maxWorkers(maxWorkers == 0 ? 1 : maxWorkers) {}

  // A worker's life: take jobs until the pool closes and nothing is left to take.
  static void work(const std::shared_ptr<Pool>& pool, std::size_t slot) {
    std::unique_lock lock(pool->mutex);
    for (;;) {
      pool->ready.wait(lock, [&] { return pool->closed || !pool->jobs.empty(); });
      if (pool->jobs.empty()) break;  // closed
      Job job = std::move(pool->jobs.front());
      pool->jobs.pop_front();
      pool->labels[slot] = job.label;
      --pool->idle;
      lock.unlock();
      try {
        job.run();
      } catch (...) {
        // Jobs report their own failures; an exception must not end the thread's process.
      }
      job.run = nullptr;  // what the job holds goes before the next one starts
      lock.lock();
      pool->labels[slot].clear();
      ++pool->idle;
    }
    --pool->idle;
    pool->labels[slot].clear();
  }

  const std::size_t maxWorkers;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> jobs;
  std::vector<std::string> labels;  // one per worker started: what it runs now
  std::size_t idle = 0;
  bool closed = false;
};

struct Dispatcher::WindowTask {
  std::shared_ptr<Dispatcher> dispatcher;
  std::function<void()> run;
};

Dispatcher::Dispatcher(std::size_t maxWorkers) : pool_(std::make_shared<Pool>(maxWorkers)) {}

Dispatcher::~Dispatcher() {
  std::lock_guard lock(pool_->mutex);
  pool_->closed = true;
  pool_->jobs.clear();
  pool_->ready.notify_all();
}

void Dispatcher::open() {
  owner_ = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  phase_ = Phase::running;
}

void Dispatcher::close() {
  {
    std::lock_guard lock(mutex_);
    phase_ = Phase::ended;
  }
  std::deque<Pool::Job> dropped;
  {
    std::lock_guard lock(pool_->mutex);
    pool_->closed = true;
    dropped.swap(pool_->jobs);
    pool_->ready.notify_all();
  }
  dropped.clear();  // outside the lock: a job's captures may do anything when they go
  // Every queued window task is an idle source, always ready, so each iteration makes
  // progress and none blocks.
  while (queued_.load() > 0) g_main_context_iteration(nullptr, FALSE);
}

bool Dispatcher::toWindow(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::running) return false;
  ++queued_;
  // Idle sources rather than g_main_context_invoke: that would run the task at once when
  // called on the window's thread, under this lock.
  g_idle_add_full(G_PRIORITY_DEFAULT, &Dispatcher::runWindowTask,
                  new WindowTask{shared_from_this(), std::move(task)}, &Dispatcher::dropWindowTask);
  return true;
}

bool Dispatcher::toWorker(std::string label, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::running) return false;
  }
  std::lock_guard lock(pool_->mutex);
  if (pool_->closed) return false;
  pool_->jobs.push_back(Pool::Job{std::move(label), std::move(job)});
  if (pool_->idle < pool_->jobs.size() && pool_->labels.size() < pool_->maxWorkers) {
    const std::size_t slot = pool_->labels.size();
    try {
      std::thread(&Pool::work, pool_, slot).detach();
      pool_->labels.emplace_back();
      ++pool_->idle;
    } catch (const std::system_error& error) {
      // The workers already running take the job in their turn; without any, nothing will.
      if (pool_->labels.empty()) {
        pool_->jobs.pop_back();
        support::logLine(std::string("shell: cannot start a worker: ") + error.what());
        return false;
      }
    }
  }
  pool_->ready.notify_one();
  return true;
}

std::vector<std::string> Dispatcher::busyWith() const {
  std::lock_guard lock(pool_->mutex);
  std::vector<std::string> busy;
  for (const std::string& label : pool_->labels) {
    if (!label.empty()) busy.push_back(label);
  }
  return busy;
}

Dispatcher::Phase Dispatcher::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

bool Dispatcher::onWindowThread() const {
  return owner_.load() == std::this_thread::get_id();
}

int Dispatcher::runWindowTask(void* task) {
  try {
    static_cast<WindowTask*>(task)->run();
  } catch (...) {
    // An exception must not unwind through the main loop's C frames; the tasks report
    // their own failures, so there is nothing left to tell.
  }
  return G_SOURCE_REMOVE;
}

void Dispatcher::dropWindowTask(void* task) {
  auto* owned = static_cast<WindowTask*>(task);
  std::shared_ptr<Dispatcher> dispatcher = std::move(owned->dispatcher);
  delete owned;
  --dispatcher->queued_;
}

}  // namespace corvane::shell
