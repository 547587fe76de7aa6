#include <QDir>
#include <QFileInfo>
#include <QString>

#include "ui/keep_awake_dbus.h"
#include "ui/system_keep_awake.h"

namespace zephrane {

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
