// A stand-in for the desktop's sleep inhibitors on a D-Bus bus the test has
// started. It offers the services named on its command line and prints one
// line on stdout for each thing that happens to them:
//   ready
//   inhibit {kind} {id} {arguments separated by "|"}
//   release {kind} {id}       the inhibit ended (UnInhibit, or login1's
//                             descriptor closed by every holder)
//   refuse {kind}             an Inhibit answered with AccessDenied
//
// Usage: fake_inhibit_service BUS_ADDRESS KIND[=refuse]...
//   KIND: login1 | screensaver | powermanagement
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

namespace {

int next_id = 1;

void say(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// True when the call was answered with an error.
bool refused(QDBusContext& call, const QString& kind, bool refuse) {
  if (!refuse) return false;
  say(QStringLiteral("refuse ") + kind);
  call.sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
  return true;
}

// org.freedesktop.login1.Manager.Inhibit: hands out the write end of a pipe
// and reports the inhibit's end when every copy of it is closed.
class Login1 : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  explicit Login1(bool refuse) : refuse_(refuse) {}

 public Q_SLOTS:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode) {
    if (refused(*this, QStringLiteral("login1"), refuse_)) return {};
    int fds[2];
    if (::pipe(fds) != 0) {
      sendErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
      return {};
    }
    const int id = next_id++;
    say(QStringLiteral("inhibit login1 %1 %2")
            .arg(QString::number(id), QStringList{what, who, why, mode}.join(QLatin1Char('|'))));
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [notifier, id, fd = fds[0]] {
      char byte;
      if (::read(fd, &byte, 1) > 0) return;
      say(QStringLiteral("release login1 %1").arg(id));
      notifier->setEnabled(false);
      ::close(fd);
      notifier->deleteLater();
    });
    QDBusUnixFileDescriptor handed(fds[1]);  // a copy of its own
    ::close(fds[1]);
    return handed;
  }

 private:
  bool refuse_;
};

// Inhibit/UnInhibit with a cookie, as org.freedesktop.ScreenSaver and
// org.freedesktop.PowerManagement.Inhibit both have them.
class CookieInhibitor : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  CookieInhibitor(QString kind, bool refuse) : kind_(std::move(kind)), refuse_(refuse) {}

 public Q_SLOTS:
  uint Inhibit(const QString& application, const QString& reason) {
    if (refused(*this, kind_, refuse_)) return 0;
    const int id = next_id++;
    say(QStringLiteral("inhibit %1 %2 %3|%4").arg(kind_, QString::number(id), application, reason));
    return static_cast<uint>(id);
  }
  void UnInhibit(uint cookie) { say(QStringLiteral("release %1 %2").arg(kind_, QString::number(cookie))); }

 private:
  QString kind_;
  bool refuse_;
};

class ScreenSaver : public CookieInhibitor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  explicit ScreenSaver(bool refuse) : CookieInhibitor(QStringLiteral("screensaver"), refuse) {}
};

class PowerManagement : public CookieInhibitor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PowerManagement.Inhibit")

 public:
  explicit PowerManagement(bool refuse) : CookieInhibitor(QStringLiteral("powermanagement"), refuse) {}
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fputs("usage: fake_inhibit_service BUS_ADDRESS KIND[=refuse]...\n", stderr);
    return 2;
  }
  // One connection per service, so each owns its name as a real one would.
  int connection = 0;
  for (const QString& arg : args.mid(2)) {
    const QString kind = arg.section(QLatin1Char('='), 0, 0);
    const bool refuse = arg.section(QLatin1Char('='), 1) == QStringLiteral("refuse");
    QDBusConnection bus =
        QDBusConnection::connectToBus(args[1], QStringLiteral("fake-%1").arg(++connection));
    QObject* object = nullptr;
    QString service, path;
    if (kind == QStringLiteral("login1")) {
      object = new Login1(refuse);
      service = QStringLiteral("org.freedesktop.login1");
      path = QStringLiteral("/org/freedesktop/login1");
    } else if (kind == QStringLiteral("screensaver")) {
      object = new ScreenSaver(refuse);
      service = QStringLiteral("org.freedesktop.ScreenSaver");
      path = QStringLiteral("/org/freedesktop/ScreenSaver");
    } else if (kind == QStringLiteral("powermanagement")) {
      object = new PowerManagement(refuse);
      service = QStringLiteral("org.freedesktop.PowerManagement");
      path = QStringLiteral("/org/freedesktop/PowerManagement/Inhibit");
    } else {
      std::fprintf(stderr, "unknown kind: %s\n", qPrintable(kind));
      return 2;
    }
    if (!bus.registerObject(path, object, QDBusConnection::ExportAllSlots) || !bus.registerService(service)) {
      std::fprintf(stderr, "cannot offer %s: %s\n", qPrintable(service), qPrintable(bus.lastError().message()));
      return 1;
    }
  }
  say(QStringLiteral("ready"));
  return QCoreApplication::exec();
}

#include "fake_inhibit_service.moc"
