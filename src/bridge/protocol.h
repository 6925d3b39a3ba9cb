// What this program and the Bridge extension agree on: where it says it
// listens, the secret's header, the routes, and exec's time-outs. The
// extension keeps its own copy of the same values; contract/bridge.json is
// what both are tested against (tests/cli/contract_test.cpp here,
// test/unit/contract.test.ts there), and the black-box suites run both
// halves together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovi::bridge {

// Under HOME: the folder the extension keeps its files in (0700).
inline constexpr std::string_view kDataDirSuffix = "/.local/share/tovi-vscode";
// Under HOME; the extension writes {"port": N, "secret": ..., ...} there
// once it listens.
inline constexpr std::string_view kPortFileSuffix = "/.local/share/tovi-vscode/port.json";

// Every request carries the chosen window's secret (64 hex characters, new
// on each start of its server) in this header; without it the extension
// answers 401.
inline constexpr std::string_view kSecretHeader = "X-Tovi-Secret";
inline constexpr std::size_t kSecretLength = 64;

// Bounds each blocking read and write of an ordinary request.
inline constexpr int kOrdinaryTimeoutSec = 5;

// exec's time-outs when none is given; the extension runs a time-out of 0
// with the same defaults.
inline constexpr std::uint64_t kExecBufferedTimeoutSec = 120;
inline constexpr std::uint64_t kExecStreamTimeoutSec = 300;
// Room for the extension's own answer after a buffered command's time-out.
inline constexpr std::uint64_t kExecAnswerGraceSec = 10;

// Questions (ask, review): how long the person has by default and at most,
// and the room left for the answer after that.
inline constexpr std::uint64_t kAskDefaultTimeoutSec = 300;
inline constexpr std::uint64_t kAskMaxTimeoutSec = 86400;
inline constexpr int kAskAnswerGraceSec = 10;
// The longest `queue pull --wait`.
inline constexpr std::uint64_t kPullMaxWaitSec = 86400;
// What the editor knows: language servers may first load the project, and
// `diagnostics --wait` waits first; both get this room for the answer.
inline constexpr int kLanguageTimeoutSec = 20;
inline constexpr std::uint64_t kWaitAnswerGraceSec = 10;
// `debug wait` and the --wait forms: the default and longest wait; the
// editor's adapter requests get kLanguageTimeoutSec and more.
inline constexpr std::uint64_t kDebugDefaultWaitSec = 60;
inline constexpr std::uint64_t kDebugMaxWaitSec = 86400;
inline constexpr int kDebugTimeoutSec = 50;
// What debug start allows the editor to start a session in, before any
// wait: a launch configuration's preLaunchTask (a build) runs first.
inline constexpr int kDebugStartAllowanceSec = 120;
// rename, fix and format: the extension gives the editor 60 s (a project to
// load, many files to change and save); this is the program's read limit.
inline constexpr int kEditTimeoutSec = 70;

namespace route {
inline constexpr std::string_view kHealth = "/health";
inline constexpr std::string_view kOpen = "/open";
inline constexpr std::string_view kReveal = "/reveal";
inline constexpr std::string_view kPreview = "/preview-markdown";
inline constexpr std::string_view kCommand = "/command";
inline constexpr std::string_view kNotify = "/notify";
inline constexpr std::string_view kModeClaudeCode = "/mode/claudecode";
inline constexpr std::string_view kModeClaudeTty = "/mode/claudetty";
inline constexpr std::string_view kModeTty = "/mode/tty";
inline constexpr std::string_view kModeReset = "/mode/reset";
inline constexpr std::string_view kActivityBar = "/activity-bar";
inline constexpr std::string_view kClaudeNew = "/claude/new";
inline constexpr std::string_view kClaudeContext = "/claude/context";
inline constexpr std::string_view kClaudeContextView = "/claude/context/view";
inline constexpr std::string_view kExtensions = "/extensions";
inline constexpr std::string_view kExtensionsSearch = "/extensions/search";
inline constexpr std::string_view kExtensionsInstall = "/extensions/install";
inline constexpr std::string_view kExtensionsUpdate = "/extensions/update";
inline constexpr std::string_view kConfig = "/config";
inline constexpr std::string_view kTheme = "/theme";
inline constexpr std::string_view kFonts = "/fonts";
inline constexpr std::string_view kExec = "/exec";
inline constexpr std::string_view kExecStream = "/exec/stream";
inline constexpr std::string_view kQueuePush = "/queue/push";
inline constexpr std::string_view kQueuePull = "/queue/pull";
inline constexpr std::string_view kQueueStatus = "/queue/status";
inline constexpr std::string_view kQueueClear = "/queue/clear";
inline constexpr std::string_view kContainer = "/container";
inline constexpr std::string_view kApikey = "/apikey";
inline constexpr std::string_view kAskConfirm = "/ask/confirm";
inline constexpr std::string_view kAskPick = "/ask/pick";
inline constexpr std::string_view kAskInput = "/ask/input";
inline constexpr std::string_view kReview = "/review";
inline constexpr std::string_view kEvents = "/events";
inline constexpr std::string_view kDiagnostics = "/diagnostics";
inline constexpr std::string_view kSymbols = "/symbols";
inline constexpr std::string_view kDefinition = "/definition";
inline constexpr std::string_view kReferences = "/references";
inline constexpr std::string_view kHover = "/hover";
inline constexpr std::string_view kEditors = "/editors";
inline constexpr std::string_view kSelection = "/selection";
inline constexpr std::string_view kDebugConfigs = "/debug/configs";
inline constexpr std::string_view kDebugBreakList = "/debug/break/list";
inline constexpr std::string_view kDebugBreakAdd = "/debug/break/add";
inline constexpr std::string_view kDebugBreakRemove = "/debug/break/remove";
inline constexpr std::string_view kDebugStart = "/debug/start";
inline constexpr std::string_view kDebugWait = "/debug/wait";
inline constexpr std::string_view kDebugStack = "/debug/stack";
inline constexpr std::string_view kDebugVars = "/debug/vars";
inline constexpr std::string_view kDebugEval = "/debug/eval";
inline constexpr std::string_view kDebugContinue = "/debug/continue";
inline constexpr std::string_view kDebugNext = "/debug/next";
inline constexpr std::string_view kDebugStepIn = "/debug/step-in";
inline constexpr std::string_view kDebugStepOut = "/debug/step-out";
inline constexpr std::string_view kDebugPause = "/debug/pause";
inline constexpr std::string_view kDebugStop = "/debug/stop";
inline constexpr std::string_view kDebugStatus = "/debug/status";
inline constexpr std::string_view kTerminals = "/terminals";
inline constexpr std::string_view kTerminalOutput = "/terminal/output";
inline constexpr std::string_view kTerminalRun = "/terminal/run";
inline constexpr std::string_view kTasks = "/tasks";
inline constexpr std::string_view kTaskRun = "/task/run";
inline constexpr std::string_view kRename = "/rename";
inline constexpr std::string_view kFix = "/fix";
inline constexpr std::string_view kFormat = "/format";
}  // namespace route

}  // namespace tovi::bridge
