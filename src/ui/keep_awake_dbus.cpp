#include "ui/keep_awake_dbus.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <iterator>

namespace zephrane {

namespace {

struct Inhibitor {
  bool system_bus;
  const char* service;
  const char* path;
  const char* interface;
  bool gives_fd;  // login1; the others give a cookie
};

// In the order they are tried: login1 blocks sleep itself; the desktop's
// screen saver and power manager suspend an idle machine and are told not to.
constexpr Inhibitor kInhibitors[] = {
    {true, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", true},
    {false, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", false},
    {false, "org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
     "org.freedesktop.PowerManagement.Inhibit", false},
};
constexpr std::size_t kInhibitorCount = std::size(kInhibitors);

// A service that hangs must not hold the request up for the bus's default
// 25 seconds before the next one is tried.
constexpr int kCallTimeoutMs = 5000;

// Errors that mean "no such service here" rather than "it said no".
bool absent(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::Disconnected:
      return true;
    default:
      return false;
  }
}

QDBusMessage call_to(const Inhibitor& inhibitor, const char* method) {
  return QDBusMessage::createMethodCall(QLatin1String(inhibitor.service), QLatin1String(inhibitor.path),
                                        QLatin1String(inhibitor.interface), QLatin1String(method));
}

// Ends the inhibit that a successful answer to Inhibit granted. login1's
// ends when the last copy of its descriptor is closed, which the caller's
// copy of the reply does as it goes.
void let_go(QDBusConnection bus, std::size_t inhibitor, unsigned cookie) {
  const Inhibitor& target = kInhibitors[inhibitor];
  if (target.gives_fd) return;
  QDBusMessage message = call_to(target, "UnInhibit");
  message << cookie;
  bus.send(message);
}

}  // namespace

DBusKeepAwake::DBusKeepAwake(Bus system_bus, Bus session_bus, Report on_unavailable)
    : system_factory_(std::move(system_bus)),
      session_factory_(std::move(session_bus)),
      on_unavailable_(std::move(on_unavailable)) {}

DBusKeepAwake::~DBusKeepAwake() {
  release();
  if (!pending_) return;
  // The answer to a request still on its way would otherwise reach no one,
  // and the service would hold its inhibitor for as long as the bus
  // connection lives: the watcher outlives this object to let it go.
  QDBusPendingCallWatcher* call = pending_;
  call->setParent(nullptr);
  QObject::connect(call, &QDBusPendingCallWatcher::finished,
                   [bus = bus_of(pending_inhibitor_), inhibitor = pending_inhibitor_](QDBusPendingCallWatcher* done) {
                     done->deleteLater();
                     if (done->isError() || kInhibitors[inhibitor].gives_fd) return;
                     let_go(bus, inhibitor, QDBusPendingReply<uint>(*done).value());
                   });
}

void DBusKeepAwake::hold() {
  wanted_ = true;
  if (held_ || asking_) return;
  asking_ = true;
  refusals_.clear();
  request(0);
}

void DBusKeepAwake::release() {
  wanted_ = false;
  if (!held_) return;  // a request on its way is let go when it arrives
  const Held held = *held_;
  held_.reset();
  let_go(bus_of(held.inhibitor), held.inhibitor, held.cookie);
}

QDBusConnection DBusKeepAwake::bus_of(std::size_t inhibitor) {
  std::optional<QDBusConnection>& bus = kInhibitors[inhibitor].system_bus ? system_bus_ : session_bus_;
  if (!bus) bus = kInhibitors[inhibitor].system_bus ? system_factory_() : session_factory_();
  return *bus;
}

void DBusKeepAwake::request(std::size_t inhibitor) {
  for (; inhibitor < kInhibitorCount; ++inhibitor) {
    QDBusConnection bus = bus_of(inhibitor);
    if (!bus.isConnected()) continue;
    const Inhibitor& target = kInhibitors[inhibitor];
    QDBusMessage message = call_to(target, "Inhibit");
    if (target.gives_fd) {
      message << QStringLiteral("sleep") << QString::fromLatin1(kWho) << QString::fromLatin1(kWhy)
              << QStringLiteral("block");
    } else {
      message << QString::fromLatin1(kWho) << QString::fromLatin1(kWhy);
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kCallTimeoutMs), this);
    pending_ = watcher;
    pending_inhibitor_ = inhibitor;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, inhibitor](QDBusPendingCallWatcher* call) { answered(inhibitor, call); });
    return;
  }
  asking_ = false;
  std::string reason;
  for (const std::string& refusal : refusals_) reason += (reason.empty() ? "" : "; ") + refusal;
  if (reason.empty()) reason = "no sleep inhibit service was found on D-Bus";
  if (on_unavailable_) on_unavailable_(reason);
}

void DBusKeepAwake::answered(std::size_t inhibitor, QDBusPendingCallWatcher* call) {
  call->deleteLater();
  pending_ = nullptr;
  const Inhibitor& target = kInhibitors[inhibitor];
  Held held{inhibitor, {}, 0};
  QString refusal;
  if (call->isError()) {
    if (!absent(call->error())) refusal = call->error().message();
  } else if (target.gives_fd) {
    held.fd = QDBusPendingReply<QDBusUnixFileDescriptor>(*call).value();
    // A bus that cannot pass file descriptors gives an empty one.
    if (!held.fd.isValid()) refusal = QStringLiteral("no file descriptor came back");
  } else {
    held.cookie = QDBusPendingReply<uint>(*call).value();
  }
  if (call->isError() || !refusal.isEmpty()) {
    if (!refusal.isEmpty()) refusals_.push_back(std::string(target.service) + ": " + refusal.toStdString());
    request(inhibitor + 1);
    return;
  }
  asking_ = false;
  if (wanted_) {
    held_ = held;
  } else {
    let_go(bus_of(inhibitor), inhibitor, held.cookie);
  }
}

namespace {

// The user's session bus where the session names one. Without an address the
// D-Bus library would start a bus of its own for the display (autolaunch),
// which would outlive the program; the per-user bus of a systemd session is
// taken instead, and otherwise there is none.
QDBusConnection session_bus() {
  if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) return QDBusConnection::sessionBus();
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const QString socket = QDir(runtime).filePath(QStringLiteral("bus"));
  if (!runtime.isEmpty() && QFileInfo(socket).exists()) {
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=") + socket, QStringLiteral("zephrane-session"));
  }
  return QDBusConnection(QStringLiteral("zephrane-no-session-bus"));  // never connected
}

}  // namespace

std::unique_ptr<KeepAwake> make_system_keep_awake(KeepAwake::Report on_unavailable) {
  return std::make_unique<DBusKeepAwake>([] { return QDBusConnection::systemBus(); }, session_bus,
                                         std::move(on_unavailable));
}

}  // namespace zephrane
