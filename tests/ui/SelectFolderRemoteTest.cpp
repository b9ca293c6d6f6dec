// The folder picker's server pages against the servers on 127.0.0.1 that ctest
// starts for the remote suites (tests/ui/CMakeLists.txt names the state folder);
// a run without them skips the suite.

#include "UiFixture.h"

#include "dialogs/UFSelectFolder.h"
#include "remote/RemoteTestSupport.h"

#include <pwd.h>
#include <tuple>

namespace uitest {
namespace {

using tandemora::TFolderSource;
using tandemora::TFSelectFolder;

// Hands a folder and everything below it to the server's user.
void GiveTo(const std::string& path, uid_t uid, gid_t gid) {
    lchown(path.c_str(), uid, gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        lchown(entry.path().c_str(), uid, gid);
    }
}

// The picker on a program folder of its own, with the server of the suite's kind.
class RemotePickerTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        server = remotetest::ServerEnv();
        if (server.count("PORT") == 0) {
            GTEST_SKIP() << "no test server: ctest starts one (TANDEMORA_SERVER_STATE)";
        }
        Case = remotetest::ScratchName();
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

    std::string Env(const std::string& key) const { return server.at(key); }

    std::map<std::string, std::string> server; // what the server's start wrote
    std::string Case;                          // this test's own folder on the server
    std::string Disk;                          // the same folder on the server's disk
};

// ---- Network page ---------------------------------------------------------------------------

class NetworkPickerTest : public RemotePickerTest {
protected:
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

// A wrong password is refused; the right one lists the server's disk shares and
// opens the way down to the typed folder; a folder the user may not open says
// why; a new folder goes into the chosen one; OK stores the page's endpoint.
TEST_F(NetworkPickerTest, ListsTheSharesAndOpensTheTypedFolder) {
    std::filesystem::create_directories(Disk + "/locked/inner");
    chown((Disk + "/locked").c_str(), 0, 0);
    chmod((Disk + "/locked").c_str(), 0700);
    TFolderSource source;
    source.DeviceType = tandemora::dtNetShare;
    source.FolerAllName = Unc("docs");
    auto picker = OpenPicker(source);
    Connect(picker.get(), QString::fromStdString(Unc("docs")), "wrong");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, Text("connectfalseNeedUser"));
    EXPECT_EQ(picker->NetRootNode->childCount(), 0);

    boxes.clear();
    Connect(picker.get(), QString::fromStdString(Unc("docs")), Env("PASSWORD"));
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(picker->NetRootNode->childCount(), 1);
    QTreeWidgetItem* server = picker->NetRootNode->child(0);
    EXPECT_EQ(server->text(0).toStdString(), Server);
    EXPECT_EQ(ChildTexts(server), (std::vector<QString>{"data", "public"}));
    QTreeWidgetItem* docs = FindNode(picker->tvnet, Unc("docs"));
    ASSERT_NE(docs, nullptr);
    EXPECT_TRUE(docs->isExpanded());
    EXPECT_EQ(ChildTexts(docs), (std::vector<QString>{"2023", "2024"})); // no file

    QTreeWidgetItem* locked = FindNode(picker->tvnet, Unc("locked"));
    Choose(picker->tvnet, locked);
    ASSERT_EQ(locked->childCount(), 1);
    EXPECT_EQ(locked->child(0)->text(0).toStdString(), "Can not open folder:" + Unc("locked") +
                                                           ",Return Code\xEF\xBC\x9A"
                                                           "5");
    Choose(picker->tvnet, locked->child(0));
    EXPECT_EQ(picker->edit_networkaddr->text().toStdString(), Unc("locked"));

    QTreeWidgetItem* y2024 = FindNode(picker->tvnet, Unc("docs\\2024"));
    Choose(picker->tvnet, y2024);
    EXPECT_EQ(picker->edit_networkaddr->text().toStdString(), Unc("docs\\2024"));
    MakeNewFolder(picker.get(), "fresh");
    EXPECT_TRUE(std::filesystem::is_directory(Disk + "/docs/2024/fresh"));
    ASSERT_EQ(ChildTexts(y2024), (std::vector<QString>{"fresh"}));
    EXPECT_EQ(TFSelectFolder::NodePath(y2024->child(0)), Unc("docs\\2024\\fresh"));

    QTest::mouseClick(picker->BitBtn_ok, Qt::LeftButton);
    EXPECT_EQ(source.DeviceType, tandemora::dtNetShare);
    EXPECT_EQ(source.FolerAllName, Unc("docs\\2024"));
    EXPECT_EQ(source.UserName, Env("USER"));
    EXPECT_EQ(source.PWD, Env("PASSWORD"));
}

// ---- FTP page -------------------------------------------------------------------------------

class FtpPickerTest : public RemotePickerTest {
protected:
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

// A wrong password is a failed Connect; the right one shows the way down to the
// typed folder, its own folders opened on demand; another folder on the same
// server keeps the connection; new folders go into the folder of the address.
TEST_F(FtpPickerTest, ShowsTheWayDownAndOpensFoldersOnDemand) {
    TFolderSource source;
    auto picker = OpenPicker(source);
    ClickTab(picker->pc1, 2);
    Connect(picker.get(), Url + "/" + Case + "/pub/", "wrong");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text.toStdString(), Text("Iperror").toStdString() + " " + Url + "/" + Case + "/pub");
    EXPECT_EQ(picker->tvFtp->topLevelItemCount(), 0);

    // The right one; then a missing folder on the same server keeps the
    // connection and shows the levels that exist.
    boxes.clear();
    Connect(picker.get(), Url + "/" + Case, Env("PASSWORD"));
    Connect(picker.get(), Url + "/" + Case + "/pub/missing/deeper", Env("PASSWORD"));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(picker->FtpOper->Source->FolerAllName, Url + "/" + Case);
    ASSERT_EQ(picker->tvFtp->topLevelItemCount(), 1);
    QTreeWidgetItem* host = picker->tvFtp->topLevelItem(0);
    QTreeWidgetItem* pub = FindNode(picker->tvFtp, "/" + Case + "/pub/");
    ASSERT_NE(pub, nullptr);
    EXPECT_TRUE(pub->isExpanded());
    EXPECT_EQ(ChildTexts(pub), (std::vector<QString>{"data", "other"})); // no file
    QTreeWidgetItem* data = ChildCaptioned(pub, "data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->childCount(), 0);
    Choose(picker->tvFtp, data);
    ASSERT_EQ(ChildTexts(data), (std::vector<QString>{"x y"}));
    QTreeWidgetItem* xy = data->child(0);
    Choose(picker->tvFtp, xy);
    Choose(picker->tvFtp, host); // the server node is no folder: nothing changes
    EXPECT_EQ(picker->Edit_ftpip->text().toStdString(), Url + "/" + Case + "/pub/data/x y/");
    Choose(picker->tvFtp, xy);
    const std::pair<QString, bool> names[] = {{"made", true}, {"   ", false}, {"a:b", false}};
    for (const auto& [name, made] : names) {
        SCOPED_TRACE(name.toStdString());
        boxes.clear();
        MakeNewFolder(picker.get(), name);
        EXPECT_EQ(std::filesystem::is_directory(Disk + "/pub/data/x y/" + name.toStdString()), made);
        EXPECT_EQ(boxes.size(), name == "a:b" ? 1u : 0u);
    }
    ASSERT_EQ(ChildTexts(xy), (std::vector<QString>{"made"}));
    Choose(picker->tvFtp, xy->child(0));
    QTest::mouseClick(picker->BitBtn_ok, Qt::LeftButton);
    EXPECT_EQ(source.DeviceType, tandemora::dtFtp);
    EXPECT_EQ(source.FolerAllName, Url + "/" + Case + "/pub/data/x y/made");
    EXPECT_EQ(source.UserName, Env("USER"));
    EXPECT_TRUE(picker->FtpOper == nullptr); // the connection goes with the dialog
}

// ---- WebDAV page ----------------------------------------------------------------------------

class WebDavPickerTest : public RemotePickerTest {
protected:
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

// A user name or password typed into an address is refused on both server
// pages; an https server is reached once its certificate holds, and one that
// does not hold says so; the levels of the address open one by one.
TEST_F(WebDavPickerTest, ListsLevelByLevelAndRefusesCredentialsInTheAddress) {
    TFolderSource source;
    source.DeviceType = tandemora::dtWebDav;
    source.FolerAllName = Url + "/" + Case;
    source.UserName = Env("USER");
    source.PWD = Env("PASSWORD");
    auto picker = OpenPicker(source);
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
    Type(picker->edit_webdavaddr, QString::fromStdString(https + "/docs/a"));
    QTest::mouseClick(picker->bt_webdavconnect, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Text.toStdString().find("certificate of https://127.0.0.1"), std::string::npos);
    EXPECT_EQ(picker->webdavtv->topLevelItemCount(), 0);

    boxes.clear();
    testsupport::ScopedEnv ca("TANDEMORA_TEST_CA_FILE", Env("CA_FILE"));
    QTest::mouseClick(picker->bt_webdavconnect, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    QTreeWidgetItem* own = FindNode(picker->webdavtv, https);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(ChildTexts(own), (std::vector<QString>{"docs", "music"}));
    QTreeWidgetItem* docs = ChildCaptioned(own, "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(ChildTexts(docs), (std::vector<QString>{"a", "c"})); // no file
    EXPECT_EQ(ChildTexts(ChildCaptioned(docs, "a")), (std::vector<QString>{"b"}));
    EXPECT_EQ(picker->edit_webdavaddr->text().toStdString(), https + "/docs/a");

    QTreeWidgetItem* c = ChildCaptioned(docs, "c");
    Choose(picker->webdavtv, c);
    MakeNewFolder(picker.get(), "new one");
    EXPECT_TRUE(std::filesystem::is_directory(Disk + "/docs/c/new one"));
    ASSERT_EQ(ChildTexts(c), (std::vector<QString>{"new one"}));
    Choose(picker->webdavtv, c->child(0));
    QTest::mouseClick(picker->BitBtn_ok, Qt::LeftButton);
    EXPECT_EQ(source.DeviceType, tandemora::dtWebDav);
    EXPECT_EQ(source.FolerAllName, https + "/docs/c/new one");
    EXPECT_EQ(source.PWD, Env("PASSWORD"));
}

} // namespace
} // namespace uitest
