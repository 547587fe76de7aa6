// The Linux back end of KeepAwake: the desktop's sleep inhibitors on D-Bus,
// the first of these that answers:
//   org.freedesktop.login1 (system bus): Manager.Inhibit("sleep", ..., "block"),
//     which hands back a file descriptor; the inhibit lasts until it is closed,
//     at the latest when the program ends;
//   org.freedesktop.ScreenSaver, then org.freedesktop.PowerManagement.Inhibit
//     (session bus): Inhibit(application, reason) gives a cookie that
//     UnInhibit takes back.
// Every call is asynchronous, so the UI thread never waits for a bus or a
// service; a release that comes while a request is on its way lets the
// inhibit go as soon as it arrives, also when this object has gone by then.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/keep_awake.h"

class QDBusPendingCallWatcher;

namespace zephrane {

class DBusKeepAwake final : public QObject, public KeepAwake {
 public:
  using Bus = std::function<QDBusConnection()>;

  // The buses are connected at the first hold(), not before. Lives on the
  // UI thread; `on_unavailable` is called there.
  DBusKeepAwake(Bus system_bus, Bus session_bus, Report on_unavailable);
  ~DBusKeepAwake() override;

  void hold() override;
  void release() override;

  // The text of the inhibit, as the desktop may show it.
  static constexpr const char* kWho = "Zephrane";
  static constexpr const char* kWhy = "Converting videos";

 private:
  struct Held {
    std::size_t inhibitor = 0;
    QDBusUnixFileDescriptor fd;  // login1
    unsigned cookie = 0;         // the others
  };

  void request(std::size_t inhibitor);
  void answered(std::size_t inhibitor, QDBusPendingCallWatcher* call);
  QDBusConnection bus_of(std::size_t inhibitor);

  Bus system_factory_;
  Bus session_factory_;
  Report on_unavailable_;
  std::optional<QDBusConnection> system_bus_;
  std::optional<QDBusConnection> session_bus_;
  bool wanted_ = false;
  bool asking_ = false;  // a request is on its way
  QPointer<QDBusPendingCallWatcher> pending_;  // that request's answer
  std::size_t pending_inhibitor_ = 0;
  std::optional<Held> held_;
  std::vector<std::string> refusals_;  // of this round of requests
};

}  // namespace zephrane
