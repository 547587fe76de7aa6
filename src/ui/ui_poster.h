// Posts calls from any thread to the UI thread of one QObject, and can be cut
// off: once detach() has returned, no call is posted any more, so a worker
// that outlives the window never reaches freed objects. Calls already posted
// are discarded by Qt when the object goes.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <mutex>
#include <utility>

namespace zephrane {

class UiPoster {
 public:
  explicit UiPoster(QObject* context) : context_(context) {}

  // Never waits for the UI thread; does nothing after detach(). Any thread.
  template <typename Call>
  void post(Call&& call) {
    // The lock is held while posting so detach() cannot finish, and the
    // object cannot go, in the middle of a post.
    std::lock_guard lock(mutex_);
    if (context_ != nullptr) QMetaObject::invokeMethod(context_, std::forward<Call>(call), Qt::QueuedConnection);
  }

  // UI thread, before the context object is destroyed.
  void detach() {
    std::lock_guard lock(mutex_);
    context_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* context_;
};

}  // namespace zephrane
