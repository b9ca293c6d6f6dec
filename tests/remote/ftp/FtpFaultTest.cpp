// The FTP endpoint against a scripted server that misbehaves on purpose:
// listings and transfers that break off or are denied at the end must never
// pass for complete, and what could not be seen must be marked as such.

#include "FakeFtpServer.h"
#include "FtpTestSupport.h"

#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

namespace ftptest {
namespace {

const char* const Dated = "modify=20200304050607;";

std::string Mlsd(const std::string& facts, const std::string& name) {
    return facts + Dated + " " + name + "\r\n";
}

class FtpFaultTest : public EndpointTest {
protected:
    std::unique_ptr<TFtpFileOper> Connect(const TFakeFtpServer& server, const std::string& folder = "/data") {
        Source.DeviceType = dtFtp;
        Source.FolerAllName = server.Url() + folder;
        Source.UserName = "user";
        Source.PWD = "secret";
        auto oper = std::make_unique<TFtpFileOper>(false);
        oper->Source = &Source;
        oper->NotifyWnd = Log.Target();
        EXPECT_EQ(oper->Connect(), 0);
        return oper;
    }

    // The names in the local test folder.
    std::vector<std::string> LocalNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Root)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// ---- Listings -------------------------------------------------------------------------

TEST_F(FtpFaultTest, AFolderWhoseListingFailsIsMarkedUnreadAndTheScanGoesOn) {
    struct Case {
        std::string Name;
        bool Mlsd;
        std::function<void(TFakeScript&)> Fault;
        std::string Logged = ""; // in the error log, when not empty
    };
    const Case cases[] = {
        {"MLSD cut off", true,
         [](TFakeScript& s) { s.ListFinal["/data/sub"] = "426 Connection closed; transfer aborted"; }},
        {"LIST cut off", false,
         [](TFakeScript& s) { s.ListFinal["/data/sub"] = "426 Connection closed; transfer aborted"; }},
        {"unreadable line", true,
         [](TFakeScript& s) { s.Listings["/data/sub"] += "this is no listing line\r\n"; }},
        // vsftpd lists a name holding a line break as it stands: the log names the broken line.
        {"name with a line break (LIST)", false,
         [](TFakeScript& s) { s.Listings["/data/sub"] += "-rw-r--r-- 1 u g 1 Mar  4  2020 two\nlines\r\n"; },
         "could not be read at the line \"lines\""},
        {"unreadable line of 1000 bytes", true,
         [](TFakeScript& s) { s.Listings["/data/sub"] += std::string(1000, 'x') + "\r\n"; },
         "at the line \"" + std::string(200, 'x') + "\xE2\x80\xA6\""},
        {"folder refused", true, [](TFakeScript& s) { s.RefusedFolders.insert("/data/sub"); }},
        // A listing that never ends would take all the memory there is.
        {"listing past the limit", true,
         [](TFakeScript& s) {
             for (int i = 0; i < 200; ++i) {
                 s.Listings["/data/sub"] += Mlsd("type=file;size=1;", "f" + std::to_string(i));
             }
         },
         "listing is larger than 4096 bytes"},
        // Success without entries, and the failure told in words only.
        {"LIST failed in words (vsftpd)", false,
         [](TFakeScript& s) {
             s.Listings["/data/sub"] = "";
             s.ListFinal["/data/sub"] = "226 Transfer done (but failed to open directory).";
         }},
        {"LIST failed in words (Pure-FTPd)", false,
         [](TFakeScript& s) {
             s.Listings["/data/sub"] = "";
             s.ListFinal["/data/sub"] = "226-Sorry, we were unable to read [.]\r\n226 0 matches total";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeScript script;
        script.OfferMlst = c.Mlsd;
        if (c.Mlsd) {
            script.Listings["/data"] = "type=cdir; .\r\n" + Mlsd("type=dir;", "sub") +
                                       Mlsd("type=dir;", "more") + Mlsd("type=file;size=3;", "f.txt");
            script.Listings["/data/sub"] = Mlsd("type=file;size=1;", "partial");
            script.Listings["/data/more"] = Mlsd("type=file;size=2;", "m.txt");
        } else {
            script.Listings["/data"] = "drwxr-xr-x 2 u g 4096 Mar  4  2020 sub\r\n"
                                       "drwxr-xr-x 2 u g 4096 Mar  4  2020 more\r\n"
                                       "-rw-r--r-- 1 u g 3 Mar  4  2020 f.txt\r\n";
            script.Listings["/data/sub"] = "-rw-r--r-- 1 u g 1 Mar  4  2020 partial\r\n";
            script.Listings["/data/more"] = "-rw-r--r-- 1 u g 2 Mar  4  2020 m.txt\r\n";
        }
        c.Fault(script);
        TFakeFtpServer server(script);
        auto oper = Connect(server);
        oper->Session()->SetMaxListingBytes(4096);
        oper->ScanTree();

        EXPECT_EQ(ChildNames(oper->Tree), (std::vector<std::string>{"more", "sub", "f.txt"}));
        const TFileTree* sub = FindChild(oper->Tree, "sub");
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->ListFailed, 1);
        EXPECT_TRUE(sub->Children.empty()); // half a listing is not shown as the folder
        EXPECT_EQ(ChildNames(FindChild(oper->Tree, "more")), std::vector<std::string>{"m.txt"});
        EXPECT_EQ(oper->UnreadFolders, std::vector<std::string>{"/data/sub/"});
        EXPECT_FALSE(oper->ScanIncomplete);
        EXPECT_EQ(oper->Tree->ListFailed, 0);
        EXPECT_FALSE(oper->ScanComplete());
        EXPECT_NE(ErrorLogText().find(c.Logged), std::string::npos) << ErrorLogText();
    }
}

// Words of failure inside a quoted name are the name, not the server's word.
TEST_F(FtpFaultTest, AFolderNamedAfterAFailureIsListedAsUsual) {
    TFakeScript script;
    script.OfferMlst = false;
    script.Listings["/data"] = "drwxr-xr-x 2 u g 4096 Mar  4  2020 errors\r\n";
    script.Listings["/data/errors"] = "-rw-r--r-- 1 u g 2 Mar  4  2020 failed.log\r\n";
    script.ListFinal["/data"] = "226 Successfully transferred \"/data\"";
    script.ListFinal["/data/errors"] = "226 Successfully transferred \"/data/errors\"";
    TFakeFtpServer server(script);
    auto oper = Connect(server);
    oper->ScanTree();
    EXPECT_TRUE(oper->ScanComplete());
    EXPECT_EQ(ChildNames(FindChild(oper->Tree, "errors")), std::vector<std::string>{"failed.log"});
}

// Asked for hidden names with "LIST -a", such a server lists nothing: that is
// not an empty folder.
TEST_F(FtpFaultTest, AServerThatTakesTheListOptionForANameStillShowsEveryItem) {
    TFakeScript script;
    script.OfferMlst = false;
    script.OptionsAsNames = true;
    script.Listings["/data"] = "drwxr-xr-x 2 u g 4096 Mar  4  2020 sub\r\n"
                               "-rw-r--r-- 1 u g 3 Mar  4  2020 f.txt\r\n";
    script.Listings["/data/sub"] = "-rw-r--r-- 1 u g 1 Mar  4  2020 x\r\n";
    TFakeFtpServer server(script);
    auto oper = Connect(server);
    oper->ScanTree();
    EXPECT_TRUE(oper->ScanComplete());
    EXPECT_EQ(ChildNames(oper->Tree), (std::vector<std::string>{"sub", "f.txt"}));
    ASSERT_NE(FindChild(oper->Tree, "sub"), nullptr);
    EXPECT_EQ(ChildNames(FindChild(oper->Tree, "sub")), std::vector<std::string>{"x"});
}

TEST_F(FtpFaultTest, AConnectionLostDuringAListingMarksTheWholeScanIncomplete) {
    TFakeScript script;
    script.Listings["/data"] = Mlsd("type=dir;", "sub") + Mlsd("type=dir;", "zz");
    script.Listings["/data/sub"] = Mlsd("type=file;size=1;", "x");
    script.ListFinal["/data/sub"] = ""; // the connection closes
    TFakeFtpServer server(script);
    auto oper = Connect(server);
    oper->ScanTree();
    EXPECT_TRUE(oper->ScanIncomplete);
    EXPECT_EQ(oper->Tree->ListFailed, 1);
    EXPECT_EQ(FindChild(oper->Tree, "sub")->ListFailed, 1);
    EXPECT_FALSE(oper->ScanComplete());
}

// ---- Downloads --------------------------------------------------------------------------

TEST_F(FtpFaultTest, ADownloadThatIsNotWholeNeverReplacesTheLocalFile) {
    const std::string bytes(50, 'x');
    struct Case {
        std::string Name;
        int64_t Reported; // SIZE/MLST
        std::string Final;
        int64_t Expected; // the analysed size
        bool Ok;
    };
    const Case cases[] = {
        {"whole", 50, "226 Transfer complete", 50, true},
        {"shorter than SIZE said", 100, "226 Transfer complete", 100, false},
        {"no SIZE, transfer aborted", -1, "426 Connection closed; transfer aborted", 50, false},
        {"all bytes, then an error reply", 50, "451 Local error in processing", 50, false},
        {"no SIZE, fewer bytes than analysed", -1, "226 Transfer complete", 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeScript script;
        script.FileData = bytes;
        script.FileSize = c.Reported;
        script.RetrFinal = c.Final;
        TFakeFtpServer server(script);
        auto oper = Connect(server);
        const std::string local = Dir / "file.bin";
        testsupport::WriteFile(local, "old");
        TFileAttri attr;
        attr.Name = "file.bin";
        attr.RelPath = "/";
        attr.Size = c.Expected;
        const int result = oper->GetFile(local, &Source, &attr, 0);
        if (c.Ok) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(testsupport::ReadFile(local), bytes);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_EQ(testsupport::ReadFile(local), "old");
        }
        EXPECT_EQ(LocalNames(), std::vector<std::string>{"file.bin"}); // no part file left
    }
}

TEST_F(FtpFaultTest, StopEndsADownloadThatHangsAndLeavesNoFile) {
    TFakeScript script;
    script.FileData = "the first bytes";
    script.FileSize = 1000;
    script.StallRetr = true;
    TFakeFtpServer server(script);
    auto oper = Connect(server);
    TFileAttri attr;
    attr.Name = "file.bin";
    attr.RelPath = "/";
    attr.Size = 1000;
    const std::string local = Dir / "file.bin";
    int result = 0;
    std::thread worker([&] { result = oper->GetFile(local, &Source, &attr, 0); });
    server.WaitUntilHeld();
    oper->Stop();
    worker.join();
    EXPECT_NE(result, 0);
    EXPECT_TRUE(LocalNames().empty());
    // Every later call fails at once instead of waiting on the dead connection.
    EXPECT_EQ(oper->IsRootMissing(), 1);
}

// Only a completed login connects: a refusal with any reply code is a refusal,
// while an old server that does not know FEAT is still logged in to.
TEST_F(FtpFaultTest, ALoginRefusedWithAnyCodeDoesNotConnect) {
    struct Case {
        std::string PassReply;
        bool RefuseFeat;
        int Result;
    };
    const Case cases[] = {
        {"230 Logged in", false, 0},           {"230 Logged in", true, 0},
        {"530 Login incorrect", false, 12003}, {"501 Invalid password", false, 12003},
        {"500 Not allowed", true, 12003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.PassReply);
        TFakeScript script;
        script.PassReply = c.PassReply;
        script.RefuseFeat = c.RefuseFeat;
        TFakeFtpServer server(script);
        Source.DeviceType = dtFtp;
        Source.FolerAllName = server.Url() + "/data";
        Source.UserName = "user";
        Source.PWD = "secret";
        TFtpFileOper oper(false);
        oper.Source = &Source;
        EXPECT_EQ(oper.Connect(), c.Result);
        EXPECT_EQ(oper.Session() != nullptr, c.Result == 0);
    }
}

// A stop while the server keeps the login waiting breaks the login off: the
// endpoint stays unconnected instead of finishing the login after the stop.
TEST_F(FtpFaultTest, AStopDuringTheLoginBreaksItOff) {
    TFakeScript script;
    script.HoldOn = "PASS";
    TFakeFtpServer server(script);
    Source.DeviceType = dtFtp;
    Source.FolerAllName = server.Url() + "/data";
    Source.UserName = "user";
    Source.PWD = "secret";
    TFtpFileOper oper(false);
    oper.Source = &Source;
    int result = 0;
    std::thread connecting([&] { result = oper.Connect(); });
    server.WaitUntilHeld();
    oper.Stop();
    server.Release();
    connecting.join();
    EXPECT_NE(result, 0);
    EXPECT_EQ(oper.Session(), nullptr);
    EXPECT_EQ(oper.IsRootMissing(), 1);
}

// ---- Sizes --------------------------------------------------------------------------------

// The sync thread asks for a target's size right before it writes or deletes:
// only the server's "no such file" means absent. A connection lost on the way
// is never taken for "no file there", or a copy would go over a file unseen.
TEST_F(FtpFaultTest, GetFileSizeTakesOnlyTheServersNoForAbsent) {
    const int64_t unknown = std::numeric_limits<int64_t>::max(); // no file has this size
    struct Case {
        std::string Name;
        std::function<void(TFakeScript&)> Script;
        std::string File;
        int64_t Size;
    };
    const Case cases[] = {
        {"there (MLST)", [](TFakeScript& s) { s.FileSize = 7; }, "file.bin", 7},
        {"there (SIZE)",
         [](TFakeScript& s) {
             s.OfferMlst = false;
             s.FileSize = 7;
         },
         "file.bin", 7},
        {"not there", [](TFakeScript&) {}, "other.bin", -1},
        {"not there (SIZE)",
         [](TFakeScript& s) {
             s.OfferMlst = false;
             s.RefusedFolders.insert("/data/other.bin");
         },
         "other.bin", -1},
        // SIZE refuses a folder as it does a missing name.
        {"a folder there (SIZE)", [](TFakeScript& s) { s.OfferMlst = false; }, "sub", unknown},
        {"folder not there", [](TFakeScript& s) { s.RefusedFolders.insert("/data/sub"); }, "sub/file.bin",
         -1},
        {"connection lost (MLST)",
         [](TFakeScript& s) {
             s.FileSize = 7;
             s.DropOn = "MLST";
         },
         "file.bin", unknown},
        {"connection lost (SIZE)",
         [](TFakeScript& s) {
             s.OfferMlst = false;
             s.FileSize = 7;
             s.DropOn = "SIZE";
         },
         "file.bin", unknown},
        {"connection lost (CWD)", [](TFakeScript& s) { s.DropOn = "CWD"; }, "file.bin", unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeScript script;
        c.Script(script);
        TFakeFtpServer server(script);
        auto oper = Connect(server);
        EXPECT_EQ(oper->GetFileSize(Source.FolerAllName + "/" + c.File), c.Size);
    }
}

// ---- Uploads -----------------------------------------------------------------------------

TEST_F(FtpFaultTest, AnUploadTakesItsNameOnlyWhenTheServerHoldsEveryByte) {
    const std::string bytes = "twelve bytes";
    struct Case {
        std::string Name;
        bool Mlst;
        std::string Final;
        int64_t Stored;
        bool Ok;
    };
    const Case cases[] = {
        {"whole (MLST)", true, "226 Transfer complete", -1, true},
        {"whole (SIZE)", false, "226 Transfer complete", -1, true},
        {"refused after the data", true, "552 Exceeded storage allocation", -1, false},
        {"server holds fewer bytes (MLST)", true, "226 Transfer complete", 11, false},
        {"server holds fewer bytes (SIZE)", false, "226 Transfer complete", 11, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeScript script;
        script.OfferMlst = c.Mlst;
        script.StorFinal = c.Final;
        script.StoredSize = c.Stored;
        TFakeFtpServer server(script);
        auto oper = Connect(server);
        const std::string local = Dir / "new.txt";
        testsupport::WriteFile(local, bytes);
        TFileAttri attr;
        attr.Name = "new.txt";
        attr.RelPath = "/";
        attr.Size = static_cast<int64_t>(bytes.size());
        const int result = oper->PutFile(local, &Source, &attr, 0);
        const std::map<std::string, std::string> files = server.Files();
        bool renamed = false;
        for (const std::string& command : server.Commands()) {
            renamed = renamed || command == "RNTO new.txt";
        }
        if (c.Ok) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(files, (std::map<std::string, std::string>{{"new.txt", bytes}}));
            EXPECT_TRUE(renamed);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_TRUE(files.empty()); // the temporary upload was deleted again
            EXPECT_FALSE(renamed);
        }
    }
}

// ---- The session's own rules ------------------------------------------------------------------

TEST_F(FtpFaultTest, NamesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
    TFakeScript script;
    TFakeFtpServer server(script);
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
    EXPECT_TRUE(LocalNames().empty());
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

TEST_F(FtpFaultTest, AfterTheConnectionDroppedTheNextCommandEntersTheFolderAgain) {
    TFakeScript script;
    script.DropOn = "MLST";
    TFakeFtpServer server(script);
    TFtpSession session("127.0.0.1", server.Port(), "user", "secret");
    ASSERT_EQ(session.Open(), ftpOk);
    ASSERT_EQ(session.ChangeDir("/data/sub"), ftpOk);
    TFtpEntry entry;
    EXPECT_EQ(session.Stat("x", entry), ftpBroken);
    // A new login starts in the login folder; the delete must not happen there.
    EXPECT_EQ(session.Delete("victim.txt"), ftpRefused);
    const std::vector<std::string> commands = server.Commands();
    int logins = 0;
    for (const std::string& command : commands) {
        logins += command.compare(0, 4, "PASS") == 0 ? 1 : 0;
    }
    EXPECT_EQ(logins, 2);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "CWD /data/sub");
    EXPECT_EQ(commands.back(), "DELE victim.txt");
}

} // namespace
} // namespace ftptest
