// The FTP endpoint against a scripted server that misbehaves on purpose:
// listings and transfers that break off or are denied at the end must never
// pass for complete, what could not be seen is marked as such, and names that
// would lead out of the synchronised folder change nothing outside it.

#include "FakeFtpServer.h"
#include "FtpTestSupport.h"

#include "engine/SyncTestSupport.h"

#include <limits>
#include <thread>

namespace ftptest {
namespace {

std::string Mlsd(const std::string& facts, const std::string& name) {
    return facts + "modify=20200304050607; " + name + "\r\n";
}
std::string ListLine(const std::string& kind, const std::string& name, int size = 5) {
    return kind + " 1 u g " + std::to_string(size) + " Mar  4  2020 " + name + "\r\n";
}
void UseFake(TFolderSource& source, const TFakeFtpServer& server) {
    source.DeviceType = dtFtp;
    source.FolerAllName = server.Url() + "/data";
    source.UserName = "user";
    source.PWD = "secret";
}

class FtpFaultTest : public EndpointTest {
protected:
    // An endpoint on the fake server's "/data", connected unless told otherwise.
    std::unique_ptr<TFtpFileOper> Connect(const TFakeFtpServer& server, bool connect = true) {
        UseFake(Source, server);
        auto oper = std::make_unique<TFtpFileOper>(false);
        oper->Source = &Source;
        oper->NotifyWnd = Log.Target();
        EXPECT_TRUE(!connect || oper->Connect() == 0);
        return oper;
    }
};

// "errors" is the folder under test: its listing breaks, or it is whole in spite
// of words that look like failure.
TEST_F(FtpFaultTest, AFolderWhoseListingFailsIsMarkedUnreadAndTheScanGoesOn) {
    enum TSeen { Unread, Lost, Whole };
    struct Case {
        std::string Name;
        bool Mlsd;
        std::string Extra = "";                      // appended to the listing of "errors"
        std::string Final = "226 Transfer complete"; // after it ("": the connection closes)
        TSeen Seen = Unread;
        std::string Logged = ""; // in the error log
        bool Refused = false, OptionsAsNames = false;
    };
    std::string endless;
    for (int i = 0; i < 200; ++i) {
        endless += Mlsd("type=file;size=1;", "f" + std::to_string(i));
    }
    const Case cases[] = {
        {"cut off", true, "", "426 Connection closed; transfer aborted"},
        {"unreadable line", true, "this is no listing line\r\n"},
        // vsftpd lists a name holding a line break as it stands: the log names the broken line.
        {"name with a line break", false, ListLine("-rw-r--r--", "two\nlines"), "226 Transfer complete",
         Unread, "could not be read at the line \"lines\""},
        {"unreadable line of 1000 bytes", true, std::string(1000, 'x') + "\r\n", "226 Transfer complete",
         Unread, "at the line \"" + std::string(200, 'x') + "\xE2\x80\xA6\""},
        {"folder refused", true, "", "226 Transfer complete", Unread, "", true},
        // A listing that never ends would take all the memory there is.
        {"past the limit", true, endless, "226 Transfer complete", Unread,
         "listing is larger than 4096 bytes"},
        // Success, and the failure told in words only.
        {"failed in words (vsftpd)", false, "", "226 Transfer done (but failed to open directory)."},
        {"failed in words (Pure-FTPd)", false, "",
         "226-Sorry, we were unable to read [.]\r\n226 0 matches total"},
        {"connection lost", true, "", "", Lost},
        // Words of failure inside a quoted name are the name, not the server's word.
        {"named after a failure", false, "", "226 Successfully transferred \"/data/errors\"", Whole},
        // Asked for hidden names with "LIST -a", such a server lists nothing.
        {"list option taken for a name", false, "", "226 Transfer complete", Whole, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeScript script;
        script.OfferMlst = c.Mlsd;
        script.OptionsAsNames = c.OptionsAsNames;
        const auto line = [&](const std::string& name, int size) { // size -1: a folder
            return c.Mlsd
                       ? Mlsd(size < 0 ? "type=dir;" : "type=file;size=" + std::to_string(size) + ";", name)
                       : ListLine(size < 0 ? "drwxr-xr-x" : "-rw-r--r--", name, size < 0 ? 5 : size);
        };
        script.Listings["/data"] = line("errors", -1) + line("more", -1) + line("f.txt", 3);
        script.Listings["/data/errors"] = line("x.txt", 1) + c.Extra;
        script.Listings["/data/more"] = line("m.txt", 2);
        script.ListFinal["/data/errors"] = c.Final;
        if (c.Refused) {
            script.RefusedFolders.insert("/data/errors");
        }
        TFakeFtpServer server(script);
        auto oper = Connect(server);
        oper->Session()->SetMaxListingBytes(4096);
        oper->ScanTree();

        const TFileTree* errors = FindChild(oper->Tree, "errors");
        ASSERT_NE(errors, nullptr);
        EXPECT_EQ(oper->ScanComplete(), c.Seen == Whole);
        EXPECT_EQ(oper->ScanIncomplete, c.Seen == Lost);
        EXPECT_EQ(oper->Tree->ListFailed, c.Seen == Lost ? 1 : 0);
        EXPECT_EQ(errors->ListFailed, c.Seen == Whole ? 0 : 1);
        if (c.Seen != Lost) {
            EXPECT_EQ(ChildNames(oper->Tree), (std::vector<std::string>{"errors", "more", "f.txt"}));
            // Half a listing is not shown as the folder.
            EXPECT_EQ(ChildNames(errors),
                      c.Seen == Whole ? std::vector<std::string>{"x.txt"} : std::vector<std::string>{});
            EXPECT_EQ(ChildNames(FindChild(oper->Tree, "more")), std::vector<std::string>{"m.txt"});
            EXPECT_EQ(oper->UnreadFolders.size(), c.Seen == Whole ? 0u : 1u);
        }
        EXPECT_NE(ErrorLogText().find(c.Logged), std::string::npos) << ErrorLogText();
    }
}

TEST_F(FtpFaultTest, ADownloadThatIsNotWholeNeverReplacesTheLocalFile) {
    const std::string bytes(50, 'x');
    // The size SIZE/MLST report, the reply after the data, the analysed size.
    const std::tuple<std::string, int64_t, std::string, int64_t, bool> cases[] = {
        {"whole", 50, "226 Transfer complete", 50, true},
        {"shorter than SIZE said", 100, "226 Transfer complete", 100, false},
        {"all bytes, then an error reply", 50, "451 Local error in processing", 50, false},
        {"no SIZE, fewer bytes than analysed", -1, "226 Transfer complete", 100, false},
    };
    for (const auto& [name, reported, final, expected, ok] : cases) {
        SCOPED_TRACE(name);
        TFakeScript script;
        script.FileData = bytes;
        script.FileSize = reported;
        script.RetrFinal = final;
        TFakeFtpServer server(script);
        auto oper = Connect(server);
        const std::string local = Dir / "file.bin";
        testsupport::WriteFile(local, "old");
        TFileAttri attr = Item("/", "file.bin", expected);
        EXPECT_EQ(oper->GetFile(local, &Source, &attr, 0) == 0, ok);
        EXPECT_EQ(testsupport::ReadFile(local), ok ? bytes : "old");
        EXPECT_EQ(remotetest::Names(Root), std::vector<std::string>{"file.bin"}); // no part file left
    }
}

// A stop while the server keeps the login or a download waiting breaks it off:
// the endpoint never finishes the login after the stop, leaves no file, and
// every later call fails at once instead of waiting on the dead connection.
TEST_F(FtpFaultTest, AStopBreaksOffALoginOrADownloadThatHangs) {
    for (const std::string held : {"PASS", "RETR"}) {
        SCOPED_TRACE(held);
        TFakeScript script;
        script.HoldOn = held;
        script.FileSize = 1000;
        TFakeFtpServer server(script);
        auto oper = Connect(server, held == "RETR");
        TFileAttri attr = Item("/", "file.bin", 1000);
        int result = 0;
        std::thread worker([&] {
            result = held == "PASS" ? oper->Connect() : oper->GetFile(Dir / "file.bin", &Source, &attr, 0);
        });
        server.WaitUntilHeld();
        oper->Stop();
        server.Release();
        worker.join();
        EXPECT_NE(result, 0);
        EXPECT_EQ(oper->Session(), nullptr);
        EXPECT_EQ(oper->IsRootMissing(), 1);
        EXPECT_TRUE(remotetest::Names(Root).empty());
    }
}

// Only a completed login connects: a refusal with any reply code is a refusal,
// while an old server that does not know FEAT is still logged in to.
TEST_F(FtpFaultTest, ALoginRefusedWithAnyCodeDoesNotConnect) {
    const std::tuple<std::string, bool, int> cases[] = {
        {"230 Logged in", true, 0}, {"501 Invalid password", false, 12003}, {"500 Not allowed", true, 12003}};
    for (const auto& [reply, refuseFeat, expected] : cases) {
        SCOPED_TRACE(reply);
        TFakeScript script;
        script.PassReply = reply;
        script.RefuseFeat = refuseFeat;
        TFakeFtpServer server(script);
        auto oper = Connect(server, false);
        EXPECT_EQ(oper->Connect(), expected);
        EXPECT_EQ(oper->Session() != nullptr, expected == 0);
    }
}

// The sync thread asks for a target's size right before it writes or deletes:
// only the server's "no such file" means absent. A connection lost on the way
// is never taken for "no file there", or a copy would go over a file unseen.
TEST_F(FtpFaultTest, GetFileSizeTakesOnlyTheServersNoForAbsent) {
    const int64_t unknown = std::numeric_limits<int64_t>::max(); // no file has this size
    struct Case {
        std::string Name;
        bool Mlst;
        std::string DropOn, Refused, File;
        int64_t Size;
    };
    const Case cases[] = {
        {"there (MLST)", true, "", "", "file.bin", 7},
        {"there (SIZE)", false, "", "", "file.bin", 7},
        {"not there", true, "", "", "other.bin", -1},
        {"not there (SIZE)", false, "", "/data/other.bin", "other.bin", -1},
        {"a folder there (SIZE)", false, "", "", "sub", unknown}, // SIZE refuses it as a missing name
        {"folder not there", true, "", "/data/sub", "sub/file.bin", -1},
        {"connection lost (MLST)", true, "MLST", "", "file.bin", unknown},
        {"connection lost (SIZE)", false, "SIZE", "", "file.bin", unknown},
        {"connection lost (CWD)", true, "CWD", "", "file.bin", unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeScript script;
        script.OfferMlst = c.Mlst;
        script.FileSize = 7;
        script.DropOn = c.DropOn;
        script.RefusedFolders.insert(c.Refused);
        TFakeFtpServer server(script);
        auto oper = Connect(server);
        EXPECT_EQ(oper->GetFileSize(Source.FolerAllName + "/" + c.File), c.Size);
    }
}

TEST_F(FtpFaultTest, AnUploadTakesItsNameOnlyWhenTheServerHoldsEveryByte) {
    const std::string bytes = "twelve bytes";
    const std::tuple<std::string, bool, std::string, int64_t, bool> cases[] = {
        {"whole (MLST)", true, "226 Transfer complete", -1, true},
        {"whole (SIZE)", false, "226 Transfer complete", -1, true},
        {"refused after the data", true, "552 Exceeded storage allocation", -1, false},
        {"server holds fewer bytes (MLST)", true, "226 Transfer complete", 11, false},
        {"server holds fewer bytes (SIZE)", false, "226 Transfer complete", 11, false},
    };
    for (const auto& [name, mlst, final, stored, ok] : cases) {
        SCOPED_TRACE(name);
        TFakeScript script;
        script.OfferMlst = mlst;
        script.StorFinal = final;
        script.StoredSize = stored;
        TFakeFtpServer server(script);
        auto oper = Connect(server);
        testsupport::WriteFile(Dir / "new.txt", bytes);
        TFileAttri attr = Item("/", "new.txt", static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(oper->PutFile(Dir / "new.txt", &Source, &attr, 0) == 0, ok);
        // A failed upload's temporary file is deleted again, and never renamed.
        const std::vector<std::string> sent = server.Commands();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "RNTO new.txt"), ok ? 1 : 0);
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const std::string& c) { return c.rfind("DELE", 0) == 0; }),
                  ok ? 0 : 1);
    }
}

TEST_F(FtpFaultTest, NamesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
    TFakeFtpServer server(TFakeScript{});
    TFtpSession session("127.0.0.1", server.Port(), "user", "secret");
    ASSERT_EQ(session.Open(), ftpOk);
    const std::string evil = "x\r\nDELE victim";
    EXPECT_EQ(session.Delete(evil), ftpRefused);
    EXPECT_EQ(session.Rename(evil, "y"), ftpRefused);
    EXPECT_EQ(session.ChangeDir("/a\nRMD /b"), ftpRefused);
    EXPECT_EQ(session.GetToFile(evil, Dir / "out", -1), ftpRefused);
    EXPECT_EQ(session.MakeDir("/a\r\nDELE victim"), ftpRefused);
    for (const std::string& command : server.Commands()) {
        EXPECT_EQ(command.find("victim"), std::string::npos) << command;
        EXPECT_EQ(command.find("RMD"), std::string::npos) << command;
    }
    EXPECT_TRUE(remotetest::Names(Root).empty());
}

// A password typed into the address would be logged and sent in place of the
// user's fields: such an address is refused before anything is sent.
TEST_F(FtpFaultTest, AnAddressWithAUserPartIsRefusedAndNeverLogged) {
    TFakeFtpServer server(TFakeScript{});
    Source.DeviceType = dtFtp;
    Source.FolerAllName = "ftp://me:secret@127.0.0.1:" + std::to_string(server.Port()) + "/data";
    TFtpFileOper oper(false);
    oper.Source = &Source;
    EXPECT_NE(oper.Connect(), 0);
    EXPECT_TRUE(server.Commands().empty());
    EXPECT_EQ(ErrorLogText().find("secret"), std::string::npos);
    EXPECT_NE(ErrorLogText().find(server.Url() + "/data: " + UserPartMessage), std::string::npos);
}

// A new login starts in the login folder; a delete must not happen there.
TEST_F(FtpFaultTest, AfterTheConnectionDroppedTheNextCommandEntersTheFolderAgain) {
    TFakeScript script;
    script.DropOn = "MLST";
    TFakeFtpServer server(script);
    TFtpSession session("127.0.0.1", server.Port(), "user", "secret");
    ASSERT_EQ(session.Open(), ftpOk);
    ASSERT_EQ(session.ChangeDir("/data/sub"), ftpOk);
    TFtpEntry entry;
    EXPECT_EQ(session.Stat("x", entry), ftpBroken);
    EXPECT_EQ(session.Delete("victim.txt"), ftpRefused);
    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& command) { return command.rfind("PASS", 0) == 0; }),
              2);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "CWD /data/sub");
    EXPECT_EQ(commands.back(), "DELE victim.txt");
}

// A hostile server (LIST only, as vsftpd and many others are) names items that
// would lead out of the task's folders: nothing outside them changes, and the
// folder that listed such names counts as unread.
class FtpHostileSync : public synctest::SyncFixture {};

TEST_F(FtpHostileSync, ListedNamesThatLeaveTheFolderChangeNothingOutsideIt) {
    // The target lies deep enough for "../x" and "sub/../../../x" to land on canaries.
    const std::string deep = base / "a/b";
    R = deep + "/R";
    std::filesystem::create_directories(R);
    task.RFolder.FolerAllName = R;
    for (const std::string& at : {base.path(), base / "a", deep}) {
        testsupport::PlantCanary(at);
    }
    Put(R, "bad/old.txt", "only here", synctest::kOld);

    TFakeScript script;
    script.OfferMlst = false;
    script.FileData = "data";
    script.FileSize = 4;
    script.Listings["/data"] = "03-04-85  05:06PM  4 file.bin\r\n" + // a DOS line of 1985
                               ListLine("lrwxrwxrwx", "link -> ../../evil", 10) +
                               ListLine("drwxr-xr-x", "bad");
    script.Listings["/data/bad"] = ListLine("-rw-r--r--", "../../evil") + ListLine("-rw-r--r--", "../x") +
                                   ListLine("drwxr-xr-x", "sub/../../../x") + ListLine("-rw-r--r--", "a/b") +
                                   ListLine("-rw-r--r--", std::string("nul\0x", 5)) +
                                   ListLine("-rw-r--r--", "fine.txt");
    TFakeFtpServer server(script);
    UseFake(task.LFolder, server);
    task.SyncDirection = sdLeftToRight;
    const auto before = testsupport::TreeOutside(base.path(), {R});

    Analyze();
    // The fake server serves one connection at a time: the scan gives up its own.
    static_cast<TFtpFileOper*>(leftScan.get())->Disconnect();
    Sync();

    EXPECT_EQ(testsupport::TreeOutside(base.path(), {R}), before);
    EXPECT_EQ(leftScan->UnreadFolders, std::vector<std::string>{"/data/bad/"});
    EXPECT_EQ(Read(R, "bad/old.txt"), "only here");
    EXPECT_FALSE(Has(R, "bad/fine.txt"));
    EXPECT_NE(ErrorLog().find("Damaged Listing /data/bad/"), std::string::npos);
    // Links are left out without a word; the rest of the root goes on as usual.
    EXPECT_EQ(Read(R, "file.bin"), "data");
    EXPECT_EQ(FindChild(leftScan->Tree, "file.bin")->Data->Time, Dos(1985, 3, 4, 17, 6, 0)); // not 2085
    EXPECT_FALSE(Has(R, "link"));
    EXPECT_EQ(ErrorLog().find("link"), std::string::npos);
}

} // namespace
} // namespace ftptest
