// The task log: the report header, the analysis record, appending to the file,
// and the SaveLog switch.

#include "model/UTUtils.h"
#include "platform/Exceptions.h"
#include "platform/ProgramFolder.h"
#include "tasks/UTSyncTask.h"
#include "tasks/UTTaskLog.h"

#include <gtest/gtest.h>

#include "TaskFixture.h"
#include "TestSupport.h"

#include <chrono>
#include <clocale>
#include <csignal>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tandemora;
using testsupport::ReadFile;

namespace {

class TaskLogTest : public TaskFolderTest {
protected:
    void SetUp() override {
        TaskFolderTest::SetUp();
        std::setlocale(LC_TIME, "C");
        task.SyncName = "Docs";
        task.SyncID = "Docs123";
        task.LFolder.FolerAllName = "/home/anna/docs";
        task.RFolder.FolerAllName = "\\\\server\\share\\Docs";
    }

    std::string LogFile() const { return program / "Docs123.log"; }

    TSyncTask task;
};

TEST_F(TaskLogTest, HeaderNamesJobActionComputerUserAndTheDirection) {
    const std::pair<int32_t, const char*> arrows[] = {
        {sdBothWays, " <-> "}, {sdLeftToRight, " -> "}, {sdRightToLeft, " <- "}, {3, ""}, {-1, ""}};
    for (const auto& [direction, arrow] : arrows) {
        task.SyncDirection = direction;
        const std::string header = task.LogHeader("SYNC");
        const size_t lineEnd = header.find("\r\n");
        ASSERT_NE(lineEnd, std::string::npos);
        EXPECT_EQ(header.substr(lineEnd + 2),
                  "/home/anna/docs" + std::string(arrow) + "\\\\server\\share\\Docs");
        EXPECT_EQ(header.find('\n', lineEnd + 2), std::string::npos); // second line has no line end
    }
    const std::string first = task.LogHeader("ANALYSIS").substr(0, task.LogHeader("ANALYSIS").find("\r\n"));
    const std::regex shape(
        "----- \\d\\d/\\d\\d/\\d\\d( \\d\\d:\\d\\d:\\d\\d)? ,Job:\"Docs\" ,ANALYSIS,(.*),(.*) -----");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first, match, shape)) << first;
    EXPECT_EQ(match[2].str(), GetLocalComputerName());
    EXPECT_EQ(match[3].str(), GetLoginUserName());
    // A password typed into a server address never reaches the log.
    task.LFolder.DeviceType = dtFtp;
    task.LFolder.FolerAllName = "ftp://anna:secret@host/docs";
    EXPECT_EQ(task.LogHeader("SYNC").find("secret"), std::string::npos);
    const std::pair<const char*, std::string> shares[] = {
        {" \\\\anna:secret@server\\share\\Docs", "\\\\server\\share\\Docs"},
        {"//anna:secret@server/share/Docs", "//server/share/Docs"}};
    for (const auto& [typed, shown] : shares) {
        task.RFolder.FolerAllName = typed;
        const std::string header = task.LogHeader("SYNC");
        EXPECT_EQ(header.substr(header.find("\r\n") + 2), "ftp://host/docs" + shown);
    }
}

TEST_F(TaskLogTest, DateAndTimeInTheLocaleFormsWithoutTimeAtMidnight) {
    using namespace std::chrono;
    // 2026-05-12 10:30:07 UTC and that day's midnight.
    const system_clock::time_point morning = system_clock::from_time_t(1778581807);
    const system_clock::time_point midnight = system_clock::from_time_t(1778544000);
    EXPECT_EQ(FormatLogDateTime(morning), "05/12/26 10:30:07");
    EXPECT_EQ(FormatLogDateTime(midnight), "05/12/26");
    EXPECT_EQ(FormatLogDateTime(midnight + milliseconds(1)), "05/12/26 00:00:00");
}

TEST_F(TaskLogTest, AnalysisRecordIsWrittenOnlyWhenSaveLogIsOn) {
    config.SaveLog = 0;
    const std::string record = task.RecordAnalysis("TotalTime:5ms", "All:3 New:1", "Left Folder: 1 GB free");
    EXPECT_FALSE(testsupport::Exists(LogFile()));
    const size_t headerEnd = record.find("\r\n");
    EXPECT_NE(record.substr(0, headerEnd).find(" ,Job:\"Docs\" ,ANALYSIS,"), std::string::npos);
    EXPECT_EQ(record.substr(headerEnd), "\r\n/home/anna/docs <-> \\\\server\\share\\Docs\r\nAll:3 New:1\r\n"
                                        "Left Folder: 1 GB free\r\n----- Analysis TotalTime:5ms -----");

    config.SaveLog = 1;
    const std::string first = task.RecordAnalysis("TotalTime:1ms", "All:1", "Left Folder:a");
    const std::string second = task.RecordAnalysis("TotalTime:2ms", "All:2", "Left Folder:b");
    // Appended one after the other, each with one line end and no empty line between.
    EXPECT_EQ(ReadFile(LogFile()), first + "\r\n" + second + "\r\n");
}

TEST_F(TaskLogTest, SaveLogAppendsAndNeverOverwrites) {
    testsupport::WriteFile(LogFile(), "earlier record\r\n");
    config.SaveLog = 0;
    task.SaveLog("ignored");
    EXPECT_EQ(ReadFile(LogFile()), "earlier record\r\n");

    config.SaveLog = 1;
    // A synchronisation record: every line with its own line end, so the
    // record ends with one empty line.
    task.SaveLog("header\r\nline\r\n----- Sync End. Time:12ms -----\r\n");
    EXPECT_EQ(ReadFile(LogFile()),
              "earlier record\r\nheader\r\nline\r\n----- Sync End. Time:12ms -----\r\n\r\n");
}

TEST_F(TaskLogTest, UnwritableLogRaisesButNeverDisturbsTheAnalysis) {
    std::filesystem::create_directory(LogFile()); // a folder where the file should be
    EXPECT_THROW(task.WriteLog("x"), EInOutError);
    config.SaveLog = 1;
    EXPECT_THROW(task.SaveLog("x"), EInOutError);
    std::string record;
    EXPECT_NO_THROW(record = task.RecordAnalysis("TotalTime:1ms", "All:0", "Left Folder:"));
    EXPECT_NE(record.find("----- Analysis TotalTime:1ms -----"), std::string::npos);
}

// A disk that fills up in the middle of a line: the line is not left in part,
// so the next record starts on a line of its own. A file-size limit stands in
// for the full disk, in a child process so that nothing else meets it.
TEST_F(TaskLogTest, ALineThatDoesNotFitLeavesNoPartOfItself) {
    testsupport::WriteFile(LogFile(), "earlier record\r\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        testsupport::FileSizeLimit limit(30);
        try {
            task.WriteLog("Copy:/home/anna/docs/a long name.txt -> /backup/a long name.txt");
        } catch (const EInOutError&) {
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was not reported";
    EXPECT_EQ(ReadFile(LogFile()), "earlier record\r\n");
}

} // namespace
