// The folder picker's server pages against real servers on 127.0.0.1 (Samba,
// Pure-FTPd, Apache with mod_dav), each suite starting its own with the remote
// suites' script; a machine without the server's package skips the suite.

#include "UiFixture.h"

#include "dialogs/UFSelectFolder.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <pwd.h>
#include <tuple>
#include <unistd.h>

namespace uitest {
namespace {

using tandemora::TFolderSource;
using tandemora::TFSelectFolder;

// A private server started by tests/servers/<kind>.sh in a temporary state
// folder; Env holds what the script wrote to STATE_DIR/env.
class TLoopbackServer {
public:
    TLoopbackServer(const std::string& kind, const std::vector<std::string>& programs) {
        for (const std::string& program : programs) {
            if (access(program.c_str(), F_OK) != 0) {
                SkipReason = "the " + kind + " server is not installed (" + program +
                             " is missing); scripts/setup installs it";
                return;
            }
        }
        if (kind == "smb" && geteuid() != 0) {
            SkipReason = "the SMB test server (smbd) has to run as root";
            return;
        }
        const char* source = std::getenv("TANDEMORA_TEST_SOURCE");
        script_ = std::string(source != nullptr && *source != '\0' ? source : TANDEMORA_SOURCE_DIR) +
                  "/tests/servers/" + kind + ".sh";
        // The servers work as unprivileged users, which must reach their folders.
        chmod(dir_.path().c_str(), 0755);
        state_ = dir_ / "state";
        WatchOwner();
        Started = Run("start") && ReadEnv();
    }
    ~TLoopbackServer() {
        if (!script_.empty()) {
            Run("stop");
        }
    }
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    std::string SkipReason;
    bool Started = false;
    std::map<std::string, std::string> Env;

private:
    bool Run(const std::string& action) {
        const std::string command =
            "bash '" + script_ + "' " + action + " '" + state_ + "' >>'" + (dir_ / "script.log") + "' 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // A test process that dies without its tear-down must not leave its server
    // running: a watcher stops it once this process has gone.
    void WatchOwner() {
        const std::string watch =
            "setsid bash -c 'while kill -0 " + std::to_string(getpid()) +
            " 2>/dev/null; do sleep 1; done; bash \"$0\" stop \"$1\"; rm -rf \"$2\"' '" + script_ + "' '" +
            state_ + "' '" + dir_.path() + "' </dev/null >/dev/null 2>&1 &";
        std::system(watch.c_str());
    }
    bool ReadEnv() {
        std::ifstream in(state_ + "/env");
        std::string line;
        while (std::getline(in, line)) {
            const size_t equal = line.find('=');
            if (equal != std::string::npos) {
                Env[line.substr(0, equal)] = line.substr(equal + 1);
            }
        }
        return Env.count("PORT") != 0;
    }

    TempDir dir_;
    std::string script_;
    std::string state_;
};

// Hands a folder and everything below it to the server's user.
void GiveTo(const std::string& path, uid_t uid, gid_t gid) {
    lchown(path.c_str(), uid, gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        lchown(entry.path().c_str(), uid, gid);
    }
}

// The picker on a program folder of its own, with one server of the suite's kind.
class RemotePickerTest : public DialogTest {
protected:
    static void StartServer(const std::string& kind, const std::vector<std::string>& programs) {
        server = new TLoopbackServer(kind, programs);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        DialogTest::SetUp();
        if (!server->SkipReason.empty()) {
            GTEST_SKIP() << server->SkipReason;
        }
        ASSERT_TRUE(server->Started) << "the test server did not start";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        Case = std::string(info->test_suite_name()) + "." + info->name();
    }

    void TearDown() override {
        if (!Disk.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(Disk, ec);
        }
        DialogTest::TearDown();
    }

    // This test's folders on the server's disk, with one file, owned by the
    // server's user.
    void MakeDisk(const std::vector<const char*>& made, const std::string& file, uid_t uid, gid_t gid) {
        Disk = Env("ROOT") + "/" + Case;
        std::filesystem::remove_all(Disk);
        for (const char* folder : made) {
            std::filesystem::create_directories(Disk + "/" + folder);
        }
        WriteFile(Disk + "/" + file, "a file, not a folder");
        GiveTo(Disk, uid, gid);
    }

    static std::string Env(const std::string& key) { return server->Env.at(key); }

    std::unique_ptr<TFSelectFolder> Open(TFolderSource& source) {
        auto picker = std::make_unique<TFSelectFolder>();
        picker->Side = 1;
        picker->Source = &source;
        picker->show();
        QCoreApplication::processEvents();
        return picker;
    }

    static QTreeWidgetItem* FindNode(QTreeWidget* tree, const std::string& path) {
        for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
            if (TFSelectFolder::NodePath(*it) == path) {
                return *it;
            }
        }
        return nullptr;
    }

    static QTreeWidgetItem* ChildCaptioned(QTreeWidgetItem* node, const QString& text) {
        for (int i = 0; i < node->childCount(); ++i) {
            if (node->child(i)->text(0) == text) {
                return node->child(i);
            }
        }
        return nullptr;
    }

    // The captions of a node's children, sorted (servers list in their own order).
    static std::vector<QString> ChildTexts(const QTreeWidgetItem* node) {
        std::vector<QString> texts;
        for (int i = 0; i < node->childCount(); ++i) {
            texts.push_back(node->child(i)->text(0));
        }
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    // Clicks a node of a tree, scrolled into view first.
    static void Choose(QTreeWidget* tree, QTreeWidgetItem* node) {
        ASSERT_NE(node, nullptr);
        tree->scrollToItem(node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
        QCoreApplication::processEvents();
    }

    // Answers the new-folder prompt with name and clicks "Make New Folder".
    void MakeNewFolder(TFSelectFolder* picker, const QString& name) {
        inputPrompts.clear();
        inputAnswer = name;
        inputOk = true;
        QTest::mouseClick(picker->bt_NewFolder, Qt::LeftButton);
    }

    static TLoopbackServer* server;
    std::string Case; // this test's own folder on the server
    std::string Disk; // the same folder on the server's disk
};

TLoopbackServer* RemotePickerTest::server = nullptr;

// ---- Network page ---------------------------------------------------------------------------

class NetworkPickerTest : public RemotePickerTest {
protected:
    static void SetUpTestSuite() {
        StartServer("smb", {"/usr/sbin/smbd", "/usr/libexec/samba/samba-dcerpcd", "/usr/bin/smbpasswd"});
    }

    void SetUp() override {
        RemotePickerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Server = "127.0.0.1:" + Env("PORT");
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        MakeDisk({"docs/2023", "docs/2024", "music"}, "docs/notes.txt", nobody->pw_uid, nobody->pw_gid);
    }

    // "\\127.0.0.1:PORT\data\<test>" and below.
    std::string Unc(const std::string& rel = "") const {
        std::string path = "\\\\" + Server + "\\" + Env("SHARE") + "\\" + Case;
        return rel.empty() ? path : path + "\\" + rel;
    }

    void Connect(TFSelectFolder* picker, const QString& address, const std::string& password) {
        Type(picker->edit_networkaddr, address);
        Type(picker->Edit_ntUser, QString::fromStdString(Env("USER")));
        Type(picker->Edit_NtPwd, QString::fromStdString(password));
        QTest::mouseClick(picker->BitBtn_network_Connect, Qt::LeftButton);
    }

    std::string Server; // "127.0.0.1:PORT"
};

TEST_F(NetworkPickerTest, ListsTheSharesAndOpensTheTypedFolder) {
    TFolderSource source;
    source.DeviceType = tandemora::dtNetShare;
    source.FolerAllName = Unc("docs");
    source.UserName = Env("USER");
    source.PWD = Env("PASSWORD");
    auto picker = Open(source);
    QTest::mouseClick(picker->BitBtn_network_Connect, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());

    // The server under the whole network, with its disk shares only.
    ASSERT_EQ(picker->NetRootNode->childCount(), 1);
    QTreeWidgetItem* server = picker->NetRootNode->child(0);
    EXPECT_EQ(server->text(0).toStdString(), Server);
    EXPECT_EQ(ChildTexts(server), (std::vector<QString>{"data", "public"}));

    // The way down to the typed folder is open, and the address names where it ends.
    QTreeWidgetItem* docs = FindNode(picker->tvnet, Unc("docs"));
    ASSERT_NE(docs, nullptr);
    EXPECT_TRUE(docs->isExpanded());
    EXPECT_EQ(ChildTexts(docs), (std::vector<QString>{"2023", "2024"})); // no file
    EXPECT_EQ(picker->edit_networkaddr->text().toStdString(), Unc("docs"));

    // Choosing a folder lists its folders and puts its path into the address.
    QTreeWidgetItem* y2024 = FindNode(picker->tvnet, Unc("docs\\2024"));
    ASSERT_NE(y2024, nullptr);
    Choose(picker->tvnet, y2024);
    EXPECT_EQ(picker->edit_networkaddr->text().toStdString(), Unc("docs\\2024"));
    EXPECT_EQ(y2024->childCount(), 0);

    // A new folder goes into the chosen one, on the server and in the tree.
    MakeNewFolder(picker.get(), "fresh");
    ASSERT_EQ(inputPrompts.size(), 1u);
    EXPECT_EQ(inputPrompts[0].toStdString(),
              "Enter New Folder Name|Enter a name for new folder to create in \n" + Unc("docs\\2024"));
    EXPECT_TRUE(std::filesystem::is_directory(Disk + "/docs/2024/fresh"));
    ASSERT_EQ(ChildTexts(y2024), (std::vector<QString>{"fresh"}));
    EXPECT_EQ(TFSelectFolder::NodePath(y2024->child(0)), Unc("docs\\2024\\fresh"));

    QTest::mouseClick(picker->BitBtn_ok, Qt::LeftButton);
    EXPECT_EQ(source.DeviceType, tandemora::dtNetShare);
    EXPECT_EQ(source.FolerAllName, Unc("docs\\2024"));
    EXPECT_EQ(source.UserName, Env("USER"));
    EXPECT_EQ(source.PWD, Env("PASSWORD"));
}

TEST_F(NetworkPickerTest, RefusedLogOnsUnreadableFoldersAndRepeatedConnects) {
    // A folder the share's user may not open.
    std::filesystem::create_directories(Disk + "/locked/inner");
    chown((Disk + "/locked").c_str(), 0, 0);
    chmod((Disk + "/locked").c_str(), 0700);

    TFolderSource source;
    auto picker = Open(source);
    ClickTab(picker->pc1, 1);

    // A wrong password: access denied, and no server in the tree.
    Connect(picker.get(), QString::fromStdString("//" + Server + "/" + Env("SHARE")), "wrong");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, Text("connectfalseNeedUser"));
    EXPECT_EQ(boxes[0].Caption, "Tip");
    EXPECT_EQ(picker->NetRootNode->childCount(), 0);
    EXPECT_TRUE(picker->BitBtn_network_Connect->isEnabled());

    // The right one, twice: each Connect adds its server.
    boxes.clear();
    Connect(picker.get(), QString::fromStdString(Unc()), Env("PASSWORD"));
    Connect(picker.get(), QString::fromStdString(Unc()), Env("PASSWORD"));
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(picker->NetRootNode->childCount(), 2);
    EXPECT_EQ(picker->NetRootNode->child(1)->text(0).toStdString(), Server);

    // The folder that cannot be opened shows why, and choosing that line keeps
    // the address at the folder.
    QTreeWidgetItem* locked = FindNode(picker->tvnet, Unc("locked"));
    Choose(picker->tvnet, locked);
    ASSERT_EQ(locked->childCount(), 1);
    QTreeWidgetItem* why = locked->child(0);
    EXPECT_EQ(why->text(0).toStdString(), "Can not open folder:" + Unc("locked") +
                                              ",Return Code\xEF\xBC\x9A"
                                              "5");
    Choose(picker->tvnet, why);
    EXPECT_EQ(picker->edit_networkaddr->text().toStdString(), Unc("locked"));
    QTest::mouseClick(picker->BitBtn_Cancel, Qt::LeftButton);
    EXPECT_EQ(source.DeviceType, 0);
    EXPECT_EQ(source.FolerAllName, "");
}

// ---- FTP page -------------------------------------------------------------------------------

class FtpPickerTest : public RemotePickerTest {
protected:
    static void SetUpTestSuite() { StartServer("ftp", {"/usr/sbin/pure-ftpd", "/usr/bin/pure-pw"}); }

    void SetUp() override {
        RemotePickerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Url = Env("URL");
        MakeDisk({"pub/data/x y", "pub/other"}, "pub/file.txt", static_cast<uid_t>(std::stoul(Env("FTPUID"))),
                 static_cast<gid_t>(std::stoul(Env("FTPGID"))));
    }

    void Connect(TFSelectFolder* picker, const std::string& address, const std::string& password) {
        Type(picker->Edit_ftpip, QString::fromStdString(address));
        Type(picker->Edit_ftpuser, QString::fromStdString(Env("USER")));
        Type(picker->Edit_ftppwd, QString::fromStdString(password));
        QTest::mouseClick(picker->bt_fptconnect, Qt::LeftButton);
    }

    std::string Url; // "ftp://127.0.0.1:PORT"
};

TEST_F(FtpPickerTest, ShowsTheWayDownAndOpensFoldersOnDemand) {
    TFolderSource source;
    source.DeviceType = tandemora::dtFtp;
    source.FolerAllName = Url + "/" + Case + "/pub/";
    source.UserName = Env("USER");
    source.PWD = Env("PASSWORD");
    auto picker = Open(source);
    QTest::mouseClick(picker->bt_fptconnect, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(picker->Edit_ftpip->text().toStdString(), Url + "/" + Case + "/pub");

    // The server, the folders of every level on the way (the way itself
    // expanded), and the target's own folders not yet opened.
    ASSERT_EQ(picker->tvFtp->topLevelItemCount(), 1);
    QTreeWidgetItem* host = picker->tvFtp->topLevelItem(0);
    QTreeWidgetItem* own = ChildCaptioned(host, QString::fromStdString(Case));
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(ChildTexts(own), (std::vector<QString>{"pub"}));
    QTreeWidgetItem* pub = own->child(0);
    EXPECT_EQ(TFSelectFolder::NodePath(pub), "/" + Case + "/pub/");
    EXPECT_TRUE(pub->isExpanded());
    EXPECT_EQ(ChildTexts(pub), (std::vector<QString>{"data", "other"})); // no file
    QTreeWidgetItem* data = ChildCaptioned(pub, "data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->childCount(), 0);

    // Choosing a folder lists its folders and shows its address.
    Choose(picker->tvFtp, data);
    ASSERT_EQ(ChildTexts(data), (std::vector<QString>{"x y"}));
    QTreeWidgetItem* xy = data->child(0);
    Choose(picker->tvFtp, xy);
    // The server node is no folder: choosing it changes nothing.
    Choose(picker->tvFtp, host);
    EXPECT_EQ(picker->Edit_ftpip->text().toStdString(), Url + "/" + Case + "/pub/data/x y/");
    Choose(picker->tvFtp, xy);

    // New folders go into the folder of the address.
    struct NewFolderCase {
        QString Name;
        bool Made;
        bool Refused;
    };
    const NewFolderCase cases[] = {{"made", true, false}, {"   ", false, false}, {"a:b", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        boxes.clear();
        MakeNewFolder(picker.get(), c.Name);
        ASSERT_EQ(inputPrompts.size(), 1u);
        EXPECT_EQ(inputPrompts[0].toStdString(),
                  "Enter New Folder Name|Enter a name for new folder to create in \n/" + Case +
                      "/pub/data/x y");
        EXPECT_EQ(std::filesystem::is_directory(Disk + "/pub/data/x y/" + c.Name.toStdString()), c.Made);
        EXPECT_EQ(boxes.size(), c.Refused ? 1u : 0u);
    }
    ASSERT_EQ(ChildTexts(xy), (std::vector<QString>{"made"}));
    Choose(picker->tvFtp, xy->child(0));
    QTest::mouseClick(picker->BitBtn_ok, Qt::LeftButton);
    EXPECT_EQ(source.DeviceType, tandemora::dtFtp);
    EXPECT_EQ(source.FolerAllName, Url + "/" + Case + "/pub/data/x y/made");
    EXPECT_EQ(source.UserName, Env("USER"));
}

TEST_F(FtpPickerTest, ReconnectsOnlyForAnotherServerOrLogin) {
    TFolderSource source;
    auto picker = Open(source);
    ClickTab(picker->pc1, 2);

    // A wrong password is a failed Connect.
    Connect(picker.get(), Url + "/" + Case, "wrong");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text.toStdString(), Text("Iperror").toStdString() + " " + Url + "/" + Case);
    EXPECT_EQ(boxes[0].Caption, "Tip");
    EXPECT_EQ(picker->tvFtp->topLevelItemCount(), 0);

    // The right one connects; the endpoint takes the new login.
    boxes.clear();
    Connect(picker.get(), Url + "/" + Case, Env("PASSWORD"));
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(picker->tvFtp->topLevelItemCount(), 1);
    EXPECT_EQ(picker->FtpOper->Source->FolerAllName, Url + "/" + Case);

    // Another folder on the same server: the connection and the endpoint's
    // description stay; the tree shows the new way down. A folder that does not
    // exist shows the levels that do.
    Connect(picker.get(), Url + "/" + Case + "/pub/missing/deeper", Env("PASSWORD"));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(picker->FtpOper->Source->FolerAllName, Url + "/" + Case);
    ASSERT_EQ(picker->tvFtp->topLevelItemCount(), 1);
    QTreeWidgetItem* pub = FindNode(picker->tvFtp, "/" + Case + "/pub/");
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(ChildTexts(pub), (std::vector<QString>{"data", "other"}));

    // The server's root alone: its folders, ours among them.
    Connect(picker.get(), Url, Env("PASSWORD"));
    ASSERT_EQ(picker->tvFtp->topLevelItemCount(), 1);
    EXPECT_NE(ChildCaptioned(picker->tvFtp->topLevelItem(0), QString::fromStdString(Case)), nullptr);
    EXPECT_EQ(FindNode(picker->tvFtp, "/" + Case + "/pub/"), nullptr);

    // Cancel keeps the caller's endpoint; the connection goes with the dialog.
    QTest::mouseClick(picker->BitBtn_Cancel, Qt::LeftButton);
    EXPECT_EQ(source.DeviceType, 0);
    EXPECT_TRUE(picker->FtpOper == nullptr);
}

// ---- WebDAV page ----------------------------------------------------------------------------

class WebDavPickerTest : public RemotePickerTest {
protected:
    static void SetUpTestSuite() {
        StartServer("webdav",
                    {"/usr/sbin/apache2", "/usr/bin/htpasswd", "/usr/lib/apache2/modules/mod_dav.so"});
    }

    void SetUp() override {
        RemotePickerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Url = Env("URL");
        const passwd* web = getpwnam("www-data");
        ASSERT_NE(web, nullptr);
        MakeDisk({"docs/a/b", "docs/c", "music"}, "docs/file.txt", web->pw_uid, web->pw_gid);
    }

    std::string Url; // "http://127.0.0.1:PORT/dav"
};

TEST_F(WebDavPickerTest, ListsLevelByLevelAndOpensTheTypedFolder) {
    TFolderSource source;
    source.DeviceType = tandemora::dtWebDav;
    source.FolerAllName = Url + "/" + Case + "/docs/a";
    source.UserName = Env("USER");
    source.PWD = Env("PASSWORD");
    auto picker = Open(source);
    QTest::mouseClick(picker->bt_webdavconnect, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());

    // The server, its first folder, and the levels of the address opened one by one.
    const std::string root = Url.substr(0, Url.rfind('/'));
    ASSERT_EQ(picker->webdavtv->topLevelItemCount(), 1);
    QTreeWidgetItem* host = picker->webdavtv->topLevelItem(0);
    ASSERT_EQ(host->childCount(), 1);
    QTreeWidgetItem* dav = host->child(0);
    EXPECT_EQ(TFSelectFolder::NodePath(dav), Url);
    QTreeWidgetItem* own = ChildCaptioned(dav, QString::fromStdString(Case));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(ChildTexts(own), (std::vector<QString>{"docs", "music"}));
    QTreeWidgetItem* docs = ChildCaptioned(own, "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(ChildTexts(docs), (std::vector<QString>{"a", "c"})); // no file
    QTreeWidgetItem* a = ChildCaptioned(docs, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ChildTexts(a), (std::vector<QString>{"b"}));
    EXPECT_EQ(picker->edit_webdavaddr->text().toStdString(), Url + "/" + Case + "/docs/a");

    // Choosing a folder lists its folders and shows its address; the first
    // folder stands for itself, not for the deeper address typed.
    QTreeWidgetItem* c = ChildCaptioned(docs, "c");
    ASSERT_NE(c, nullptr);
    Choose(picker->webdavtv, c);
    Choose(picker->webdavtv, dav);
    EXPECT_EQ(picker->edit_webdavaddr->text().toStdString(), Url);
    Choose(picker->webdavtv, c);

    // A new folder in the chosen one.
    MakeNewFolder(picker.get(), "new one");
    ASSERT_EQ(inputPrompts.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(Disk + "/docs/c/new one"));
    ASSERT_EQ(ChildTexts(c), (std::vector<QString>{"new one"}));
    Choose(picker->webdavtv, c->child(0));

    QTest::mouseClick(picker->BitBtn_ok, Qt::LeftButton);
    EXPECT_EQ(source.DeviceType, tandemora::dtWebDav);
    EXPECT_EQ(source.FolerAllName, Url + "/" + Case + "/docs/c/new one");
    EXPECT_EQ(source.UserName, Env("USER"));
    EXPECT_EQ(source.PWD, Env("PASSWORD"));
}

// A user name or password typed into an address is refused on both server
// pages; an https server is reached once its certificate holds, and one that
// does not hold says so.
TEST_F(WebDavPickerTest, AddressesWithAUserPartAndHttpsCertificates) {
    TFolderSource source;
    source.DeviceType = tandemora::dtWebDav;
    source.FolerAllName = Url + "/" + Case;
    source.UserName = Env("USER");
    source.PWD = Env("PASSWORD");
    auto picker = Open(source);
    const std::string https = Env("HTTPS_URL") + "/" + Case;
    const std::string withUser = "https://" + Env("USER") + ":secret@" + https.substr(8);
    for (auto [page, address, button] : {std::tuple{2, picker->Edit_ftpip, picker->bt_fptconnect},
                                         std::tuple{4, picker->edit_webdavaddr, picker->bt_webdavconnect}}) {
        ClickTab(picker->pc1, page);
        Type(address, QString::fromStdString(page == 2 ? "ftp://me:secret@127.0.0.1/x" : withUser));
        for (QPushButton* click : {button, picker->BitBtn_ok}) {
            boxes.clear();
            QTest::mouseClick(click, Qt::LeftButton);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].Text.toStdString(), tandemora::UserPartMessage);
        }
    }
    EXPECT_EQ(source.FolerAllName, Url + "/" + Case);

    boxes.clear();
    Type(picker->edit_webdavaddr, QString::fromStdString(https));
    QTest::mouseClick(picker->bt_webdavconnect, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Text.toStdString().find("certificate of https://127.0.0.1"), std::string::npos);
    EXPECT_EQ(picker->webdavtv->topLevelItemCount(), 0);

    boxes.clear();
    testsupport::ScopedEnv ca("TANDEMORA_TEST_CA_FILE", Env("CA_FILE"));
    QTest::mouseClick(picker->bt_webdavconnect, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(FindNode(picker->webdavtv, https), nullptr);
    QTest::mouseClick(picker->BitBtn_ok, Qt::LeftButton);
    EXPECT_EQ(source.FolerAllName, https);
}

} // namespace
} // namespace uitest
