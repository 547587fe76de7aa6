// Keeping the computer awake during a batch, through the desktop's sleep
// inhibitors on a real D-Bus bus that the test starts (dbus-daemon) and a
// small stand-in for the services (fake_inhibit_service), first for the
// back end alone and then through the window's Start, Pause, Stop, the end
// of a batch and the closing of the window.
#include <QDBusConnection>
#include <QProcess>
#include <QPushButton>
#include <QCheckBox>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/batch.h"
#include "platform/paths.h"
#include "process/test_env.h"
#include "ui/keep_awake_dbus.h"
#include "ui_fixture.h"

namespace zephrane::testing {
namespace {

// A bus of the test's own: dbus-daemon with the least configuration a
// session bus needs, listening in the test's folder.
class TestBus {
 public:
  explicit TestBus(const std::filesystem::path& dir) {
    const std::filesystem::path config = dir / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << path_to_utf8(dir)
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--config-file=") + QString::fromStdString(path_to_utf8(config))});
    if (!daemon_.waitForStarted(10000)) return;
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
    }
    address = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~TestBus() {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }

  // A connection of the test process under its own name; the same one
  // stands for the system and the session bus.
  QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address, name); }

  QString address;

 private:
  QProcess daemon_;
};

// The stand-in services, and the lines they print.
class FakeServices {
 public:
  FakeServices(const QString& address, const QStringList& kinds) {
    process_.start(QStringLiteral(ZEPHRANE_FAKE_INHIBIT_SERVICE), QStringList{address} + kinds);
    ready = wait_until([this] { return count("ready") == 1; }, std::chrono::seconds(20));
  }
  ~FakeServices() {
    process_.kill();
    process_.waitForFinished(5000);
  }

  std::vector<std::string> lines() {
    while (process_.canReadLine()) lines_.push_back(QString::fromUtf8(process_.readLine()).trimmed().toStdString());
    return lines_;
  }
  // Lines that start with `prefix`.
  std::size_t count(const std::string& prefix) {
    const auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
  }
  bool wait_for(const std::string& prefix, std::size_t times) {
    return wait_until([&] { return count(prefix) >= times; }, std::chrono::seconds(20));
  }

  bool ready = false;

 private:
  QProcess process_;
  std::vector<std::string> lines_;
};

class KeepAwakeTest : public GuiTest {
 protected:
  void SetUp() override {
    bus_.emplace(dir_.path());
    ASSERT_FALSE(bus_->address.isEmpty()) << "dbus-daemon did not start; scripts/setup.sh installs it";
  }
  void TearDown() override {
    GuiTest::TearDown();  // the window and its keep-awake first
    from_file_.reset();
    path_.reset();
    services_.reset();
    for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
    bus_.reset();
  }

  void offer(const QStringList& kinds) {
    services_.emplace(bus_->address, kinds);
    ASSERT_TRUE(services_->ready);
  }

  QDBusConnection connection() {
    connections_.push_back(QStringLiteral("keep-awake-test-%1").arg(connections_.size()));
    return bus_->connect(connections_.back());
  }

  // The back end on the test's bus, reporting into `reports_`.
  std::unique_ptr<KeepAwake> keep_awake(KeepAwake::Report report = {}) {
    QDBusConnection bus = connection();
    if (!report) report = [this](const std::string& reason) { reports_.push_back(reason); };
    return std::make_unique<DBusKeepAwake>([bus] { return bus; }, [bus] { return bus; }, std::move(report));
  }

  // A window over stand-in videos with the fake tools on the search path and
  // the fake encoder that runs until its go-file exists; scanned, and with
  // the keep-awake on the test's bus.
  ZephraneGUI& open_window_on_fake_videos(const std::vector<std::string>& names) {
    keep_awake_ = [this](KeepAwake::Report report) { return keep_awake(std::move(report)); };
    for (const std::string& name : names) dir_.write("videos/" + name, "codec_name=h264\nduration=2.0\n");
    path_.emplace("PATH", search_path({path_from_utf8(ZEPHRANE_FAKE_FFMPEG_DIR),
                                       path_from_utf8(ZEPHRANE_FAKE_FFPROBE_DIR)}));
    from_file_.emplace("FAKE_FFPROBE_FROM_FILE", "1");
    ZephraneGUI& w = open_window();
    w.set_source_path_var(path_to_utf8(videos()));
    w.scan_button->click();
    EXPECT_TRUE(wait_until([&] { return !w.scanning() && w.state()->files.size() == names.size(); }));
    w.set_codec_var("fake-slow");
    return w;
  }

  std::optional<TestBus> bus_;
  std::optional<FakeServices> services_;
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> from_file_;
  std::vector<QString> connections_;
  std::vector<std::string> reports_;
};

TEST_F(KeepAwakeTest, EachInhibitorIsTakenOnceAndLetGo) {
  struct Case {
    const char* kind;
    const char* arguments;
  };
  for (const Case& c : {Case{"login1", "sleep|Zephrane|Converting videos|block"},
                        Case{"screensaver", "Zephrane|Converting videos"},
                        Case{"powermanagement", "Zephrane|Converting videos"}}) {
    SCOPED_TRACE(c.kind);
    offer({QString::fromLatin1(c.kind)});
    const std::string kind = c.kind;
    auto keep = keep_awake();
    keep->hold();
    keep->hold();
    ASSERT_TRUE(services_->wait_for("inhibit " + kind, 1));
    keep->hold();
    keep->release();
    ASSERT_TRUE(services_->wait_for("release " + kind, 1));
    keep->release();
    keep->hold();  // a resumed batch
    ASSERT_TRUE(services_->wait_for("inhibit " + kind, 2));
    keep.reset();  // the program ends
    ASSERT_TRUE(services_->wait_for("release " + kind, 2));
    EXPECT_EQ(services_->lines(), (std::vector<std::string>{"ready", "inhibit " + kind + " 1 " + c.arguments,
                                                            "release " + kind + " 1",
                                                            "inhibit " + kind + " 2 " + c.arguments,
                                                            "release " + kind + " 2"}));
    EXPECT_TRUE(reports_.empty());
  }
}

TEST_F(KeepAwakeTest, Login1ComesFirstAndARefusalFallsThroughToTheNext) {
  offer({QStringLiteral("login1=refuse"), QStringLiteral("screensaver"), QStringLiteral("powermanagement")});
  auto keep = keep_awake();
  keep->hold();
  ASSERT_TRUE(services_->wait_for("inhibit screensaver", 1));
  keep->release();
  ASSERT_TRUE(services_->wait_for("release screensaver", 1));
  EXPECT_EQ(services_->lines(), (std::vector<std::string>{"ready", "refuse login1",
                                                          "inhibit screensaver 1 Zephrane|Converting videos",
                                                          "release screensaver 1"}));
  EXPECT_TRUE(reports_.empty());

  // With login1 willing, it is the only one asked.
  services_.reset();
  offer({QStringLiteral("screensaver"), QStringLiteral("login1")});
  auto second = keep_awake();
  second->hold();
  ASSERT_TRUE(services_->wait_for("inhibit login1", 1));
  second->release();
  ASSERT_TRUE(services_->wait_for("release login1", 1));
  EXPECT_EQ(services_->count("inhibit screensaver"), 0u);
}

TEST_F(KeepAwakeTest, WithoutAWillingServiceTheReasonIsReportedOncePerRequest) {
  auto keep = keep_awake();
  keep->hold();
  ASSERT_TRUE(wait_until([&] { return !reports_.empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(reports_, std::vector<std::string>{"no sleep inhibit service was found on D-Bus"});
  keep->hold();  // still wanted; not asked again until let go
  keep->release();
  keep.reset();

  offer({QStringLiteral("login1=refuse"), QStringLiteral("powermanagement=refuse")});
  reports_.clear();
  auto refused = keep_awake();
  refused->hold();
  ASSERT_TRUE(wait_until([&] { return !reports_.empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(reports_, std::vector<std::string>{"org.freedesktop.login1: Permission denied; "
                                               "org.freedesktop.PowerManagement: Permission denied"});
}

// No bus at all, as on a machine without a desktop session.
TEST_F(KeepAwakeTest, WithoutABusTheReasonIsReportedAtOnce) {
  const QDBusConnection none(QStringLiteral("keep-awake-test-no-bus"));
  ASSERT_FALSE(none.isConnected());
  DBusKeepAwake keep([none] { return none; }, [none] { return none; },
                     [this](const std::string& reason) { reports_.push_back(reason); });
  keep.hold();
  EXPECT_EQ(reports_, std::vector<std::string>{"no sleep inhibit service was found on D-Bus"});
}

// A release that comes while the request is still on its way lets the
// inhibit go as soon as it arrives; a hold after it keeps it.
TEST_F(KeepAwakeTest, ARequestAnsweredAfterTheReleaseIsLetGo) {
  offer({QStringLiteral("screensaver")});
  auto keep = keep_awake();
  keep->hold();
  keep->release();
  ASSERT_TRUE(services_->wait_for("release screensaver", 1));
  EXPECT_EQ(services_->count("inhibit screensaver"), 1u);

  keep->hold();
  keep->release();
  keep->hold();
  ASSERT_TRUE(services_->wait_for("inhibit screensaver", 2));
  // Let any late release through before looking.
  keep->release();
  ASSERT_TRUE(services_->wait_for("release screensaver", 2));
  EXPECT_EQ(services_->count("inhibit screensaver"), 2u);
}

// The window closed the moment a batch started: the keep-awake goes before
// the service has answered, and the inhibit it is granted is still let go.
// Without a system bus the screen saver is the first asked, at once.
TEST_F(KeepAwakeTest, ARequestAnsweredAfterTheKeepAwakeHasGoneIsLetGo) {
  for (const char* kind : {"login1", "screensaver"}) {
    SCOPED_TRACE(kind);
    offer({QString::fromLatin1(kind)});
    std::unique_ptr<KeepAwake> keep;
    if (std::string(kind) == "login1") {
      keep = keep_awake();
    } else {
      const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                                                 QStringLiteral("keep-awake-test-no-system-bus"));
      connections_.push_back(none.name());
      const QDBusConnection session = connection();
      keep = std::make_unique<DBusKeepAwake>([none] { return none; }, [session] { return session; },
                                             [this](const std::string& reason) { reports_.push_back(reason); });
    }
    keep->hold();
    keep.reset();  // no event has been handled in between: the answer is still on its way
    ASSERT_TRUE(services_->wait_for(std::string("release ") + kind, 1));
    EXPECT_EQ(services_->count(std::string("inhibit ") + kind), 1u);
  }
}

// Through the window: held while a batch runs, let go at Pause, Stop, the end
// of the batch and the closing of the window.
TEST_F(KeepAwakeTest, TheWindowHoldsItWhileABatchRunsAndIsNotPaused) {
  for (const char* kind : {"login1", "screensaver"}) {
    SCOPED_TRACE(kind);
    offer({QString::fromLatin1(kind)});
    const std::string inhibit = std::string("inhibit ") + kind, release = std::string("release ") + kind;
    auto let_finish = [this](const char* base) { dir_.write(std::string("videos/") + base + ".tmp.mkv.go", ""); };
    auto summaries = [this] {
      return std::count_if(dialogs_.shown.begin(), dialogs_.shown.end(),
                           [](const ShownDialog& d) {
                             return d.title == "Conversion Complete" || d.title == "Conversion Stopped";
                           });
    };

    dialogs_.shown.clear();
    ZephraneGUI& w = open_window_on_fake_videos({"a.mp4", "b.mp4"});
    if (w.delete_original_var()) w.delete_original_check->click();
    if (w.skip_already_converted_var()) w.skip_already_converted_check->click();
    EXPECT_EQ(services_->count("inhibit"), 0u);  // nothing before a batch

    w.start_button->click();
    ASSERT_TRUE(services_->wait_for(inhibit, 1));
    w.pause_button->click();
    ASSERT_TRUE(services_->wait_for(release, 1));
    w.pause_button->click();  // Resume
    ASSERT_TRUE(services_->wait_for(inhibit, 2));
    w.stop_button->click();
    ASSERT_TRUE(services_->wait_for(release, 2));
    ASSERT_TRUE(wait_until([&] { return summaries() == 1 && w.start_button->isEnabled(); }));

    // A batch that runs to its end.
    w.start_button->click();
    ASSERT_TRUE(services_->wait_for(inhibit, 3));
    let_finish("a");
    let_finish("b");
    ASSERT_TRUE(services_->wait_for(release, 3));
    ASSERT_TRUE(wait_until([&] { return summaries() == 2 && w.start_button->isEnabled(); }));

    // The window closed during a batch.
    std::filesystem::remove(videos() / "a.tmp.mkv.go");
    std::filesystem::remove(videos() / "b.tmp.mkv.go");
    w.start_button->click();
    ASSERT_TRUE(services_->wait_for(inhibit, 4));
    w.close();
    ASSERT_TRUE(services_->wait_for(release, 4));
    EXPECT_EQ(services_->count("inhibit"), 4u);
    EXPECT_EQ(services_->count("release"), 4u);
    for (const std::string& message : panel_messages()) EXPECT_EQ(message.find("Cannot keep"), std::string::npos);

    // The worker outlives the window for a moment (it ends the encoder and
    // removes the temporary output); the folder goes only after it.
    ASSERT_TRUE(wait_for_worker_end(*w.state(), kExitGrace));
    window_.reset();
    services_.reset();
    std::filesystem::remove_all(videos());
  }
}

// Where nothing keeps the computer awake, each batch says so in one log line
// and runs all the same.
TEST_F(KeepAwakeTest, WithoutAServiceEachBatchLogsOneLineAndRuns) {
  ZephraneGUI& w = open_window_on_fake_videos({"a.mp4"});
  const std::string line =
      "Cannot keep the computer awake (no sleep inhibit service was found on D-Bus); the batch runs anyway, "
      "but the computer may go to sleep during it";
  auto lines = [&] {
    const auto messages = panel_messages();
    return std::count(messages.begin(), messages.end(), line);
  };

  w.start_button->click();
  ASSERT_TRUE(wait_until([&] { return lines() == 1 && panel_has("Starting file 1/1: a.mp4"); }));
  w.pause_button->click();
  w.pause_button->click();  // Resume asks again, and says nothing new
  w.stop_button->click();
  ASSERT_TRUE(wait_until([&] { return w.start_button->isEnabled(); }));
  EXPECT_EQ(lines(), 1);

  w.start_button->click();
  ASSERT_TRUE(wait_until([&] { return lines() == 2; }));
  w.stop_button->click();
}

}  // namespace
}  // namespace zephrane::testing
