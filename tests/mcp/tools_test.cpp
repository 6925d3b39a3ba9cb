#include "mcp/tools.h"
#include "app/command_tree.h"

#include <gtest/gtest.h>

#include <set>

namespace tovi::mcp {
namespace {

using nlohmann::json;

// Built on first use and kept until the program ends, so the references that tool() and the tests
// take into it stay valid.
const std::vector<Tool>& tools() {
  static const std::vector<Tool> all = toolsFromTree(app::commandTree());
  return all;
}

// Throws when the name is missing, so a renamed command fails the test that uses it by name, and a
// reference is returned only to a tool that exists.
const Tool& tool(const std::string& name) {
  for (const Tool& t : tools()) {
    if (t.name == name) return t;
  }
  throw std::runtime_error("no tool " + name);
}

// Every leaf that reaches the editor is a tool, under a unique name, and
// the ones that never do are not.
void leaves(const cli::CommandNode& node, std::vector<std::string> words,
            std::vector<std::vector<std::string>>& out) {
  if (!node.hasSubcommands()) {
    // Only a leaf's effect counts; that of a group with subcommands is not looked at.
    if (node.effect != cli::Effect::Local) out.push_back(words);
    return;
  }
  for (const auto& sub : node.subcommands) {
    // A copy for each child, so siblings do not see each other's words. Under font-size, the child
    // set gives {"font-size", "set"}. The root's own name is not included, because the walk starts
    // with no words.
    auto next = words;
    next.push_back(sub.name);
    leaves(sub, next, out);
  }
}

TEST(McpTools, OneToolPerEditorLeafWithAUniqueName) {
  std::vector<std::vector<std::string>> expected;
  leaves(app::commandTree(), {}, expected);
  // Must stop the test on a mismatch, since the loop indexes expected with positions from tools().
  // The loop also fixes the order: tools are listed as the tree is walked, depth first.
  ASSERT_EQ(tools().size(), expected.size());
  std::set<std::string> names;
  for (std::size_t i = 0; i < tools().size(); ++i) {
    EXPECT_EQ(tools()[i].words, expected[i]);
    // insert reports false for a name already present. Hyphens and word breaks both become
    // underscores, so the words font-size set and font size set would both be font_size_set; a new
    // command could clash that way.
    EXPECT_TRUE(names.insert(tools()[i].name).second) << tools()[i].name;
    EXPECT_EQ(tools()[i].name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
              std::string::npos)
        << tools()[i].name;
  }
  for (const char* absent : {"install", "completions", "mcp"}) {
    EXPECT_EQ(names.count(absent), 0u) << absent;
  }
  for (const char* present : {"open", "config_get", "queue_push", "exec", "font_size_set",
                              "activity_bar_show", "health", "windows"}) {
    EXPECT_EQ(names.count(present), 1u) << present;
  }
}

TEST(McpTools, SchemasFollowTheArguments) {
  const json& exec = tool("exec").definition;
  EXPECT_EQ(exec["inputSchema"]["required"], json({"command"}));
  EXPECT_EQ(exec["inputSchema"]["properties"]["timeout"]["type"], "integer");
  EXPECT_EQ(exec["inputSchema"]["properties"]["timeout"]["minimum"], 0);
  // Every integer bound is one a client's JSON number holds exactly.
  for (const Tool& t : toolsFromTree(app::commandTree())) {
    for (const auto& [name, p] : t.definition["inputSchema"]["properties"].items()) {
      // A list argument keeps the type and bounds of its values under "items", so those are the
      // ones to check.
      const json& schema = p.contains("items") ? p["items"] : p;
      for (const char* bound : {"minimum", "maximum", "default"}) {
        if (schema.contains(bound) && schema["type"] == "integer") {
          // The limit is 2^53 - 1, which a double holds exactly. A bound at the top of a 64-bit
          // range would read as about 9.2e18 or more and fail here.
          EXPECT_LE(schema[bound].get<double>(), 9007199254740991.0) << t.name << " " << name;
        }
      }
    }
  }
  // The json option is not offered to clients: the command line builder adds --json by itself
  // where a command needs it, as for windows.
  EXPECT_FALSE(exec["inputSchema"]["properties"].contains("json"));
  EXPECT_EQ(exec["inputSchema"]["additionalProperties"], false);
  // JSON arrays compare in order, so the order of the required names is part of this check.
  EXPECT_EQ(exec["outputSchema"]["required"], json({"ok", "exitCode", "stdout", "stderr", "cut"}));
  EXPECT_EQ(exec["annotations"]["destructiveHint"], true);

  const json& pull = tool("queue_pull").definition["inputSchema"]["properties"];
  EXPECT_EQ(pull["max"]["default"], 50);
  EXPECT_EQ(pull["peek"]["type"], "boolean");
  EXPECT_EQ(tool("queue_push").definition["inputSchema"]["properties"]["type"]["default"],
            "event");
  EXPECT_EQ(tool("font_set").definition["inputSchema"]["properties"]["editor_size"]["type"],
            "number");
  // With nothing required the key is absent, not an empty list.
  EXPECT_FALSE(tool("font_set").definition["inputSchema"].contains("required"));

  const json& windows = tool("windows").definition;
  EXPECT_EQ(windows["outputSchema"]["type"], "object");
  EXPECT_FALSE(windows["inputSchema"]["properties"].contains("json"));
  EXPECT_EQ(windows["annotations"]["readOnlyHint"], true);
  // A read-only tool leaves the destructive hint out altogether, while open, which is not
  // read-only, states it as false.
  EXPECT_FALSE(windows["annotations"].contains("destructiveHint"));

  const json& open = tool("open").definition;
  // message and path are not required, because a failure may have no path to name.
  EXPECT_EQ(open["outputSchema"]["required"], json({"ok", "exitCode"}));
  EXPECT_EQ(open["inputSchema"]["properties"]["line"]["type"], "integer");
  EXPECT_EQ(open["inputSchema"]["properties"]["column"]["type"], "integer");
  EXPECT_EQ(open["annotations"],
            json({{"title", "tovi-vscode open"}, {"openWorldHint", false},
                  {"readOnlyHint", false}, {"destructiveHint", false}}));
  EXPECT_EQ(tool("config_set").definition["annotations"]["destructiveHint"], true);
  for (const Tool& t : tools()) {
    // A string even where the value looks like a number: "8822" is accepted and 8822 is refused.
    EXPECT_EQ(t.definition["inputSchema"]["properties"]["window"]["type"], "string") << t.name;
  }
}

struct LineCase {
  std::string tool;
  json arguments;
  std::vector<std::string> line;
};

TEST(McpTools, ArgumentsBecomeTheCommandLine) {
  const std::vector<LineCase> cases = {
      {"open", {{"path", "-not-an-option"}}, {"open", "--", "-not-an-option"}},
      {"health", nullptr, {"health", "--"}},
      {"health", {{"window", "8822"}}, {"health", "--window=8822", "--"}},
      {"windows", json::object(), {"windows", "--json", "--"}},
      {"exec",
       {{"command", "ls -la"}, {"cwd", ""}, {"timeout", 7}},
       {"exec", "--cwd=", "--timeout=7", "--", "ls -la"}},
      {"exec", {{"command", "x"}, {"timeout", 7.0}}, {"exec", "--timeout=7", "--", "x"}},
      {"queue_pull", {{"peek", true}, {"max", nullptr}}, {"queue", "pull", "--peek", "--"}},
      {"queue_pull", {{"peek", false}}, {"queue", "pull", "--"}},
      {"font_size_set",
       {{"editor", 13.5}, {"prose_code", -2}},
       {"font-size", "set", "--editor=13.5", "--prose-code=-2", "--"}},
      {"config_set", {{"key", "a.b"}, {"value", "[1]"}}, {"config", "set", "--", "a.b", "[1]"}},
      {"mode_tty", {{"command", "htop"}}, {"mode", "tty", "--command=htop", "--"}},
      {"events",
       {{"action", "on"}, {"kinds", {"save", "active"}}},
       {"events", "--json", "--", "on", "save", "active"}},
      {"events", {{"kinds", json::array()}}, {"events", "--json", "--"}},
      // [TERMINAL] COMMAND: the required one may come alone, the parser gives it the word.
      {"terminal_run", {{"command", "make"}}, {"terminal", "run", "--json", "--", "make"}},
      {"terminal_run",
       {{"terminal", "bash"}, {"command", "make"}, {"wait", 5}},
       {"terminal", "run", "--json", "--wait=5", "--", "bash", "make"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commandLineFor(tool(c.tool), c.arguments), c.line) << c.tool << c.arguments;
  }
}

TEST(McpTools, ArgumentsAgainstTheSchemaAreRefusedNamingTheArgument) {
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"open", json::object(), "missing required argument 'path'"},
      {"open", {{"path", 3}}, "argument 'path' of tool 'open' must be a string"},
      {"open", {{"path", "a"}, {"paht", "b"}}, "unknown argument 'paht'"},
      {"open", json::array(), "must be an object"},
      {"exec", {{"command", "x"}, {"timeout", -1}}, "argument 'timeout'"},
      {"exec", {{"command", "x"}, {"timeout", 1.5}}, "argument 'timeout'"},
      {"exec", {{"command", "x"}, {"timeout", "7"}}, "argument 'timeout'"},
      // Above 2^53 - 1 a client's JSON number is no longer exact.
      {"exec", {{"command", "x"}, {"timeout", 9007199254740992u}}, "from 0 to 9007199254740991"},
      {"exec", {{"command", "x"}, {"timeout", 1e16}}, "from 0 to 9007199254740991"},
      {"exec", {{"command", "x"}, {"timeout", 9007199254740991u}}, ""},
      {"exec", {{"command", "x"}, {"json", true}}, "unknown argument 'json'"},
      {"queue_pull", {{"peek", "yes"}}, "argument 'peek' of tool 'queue_pull' must be a boolean"},
      {"font_set", {{"editor_size", "big"}}, "argument 'editor_size'"},
      {"health", {{"window", 8822}}, "argument 'window'"},
      // A later positional cannot stand in for an earlier one: KIND would be read as ACTION.
      {"events", {{"kinds", {"save"}}}, "argument 'kinds' of tool 'events' needs 'action' too"},
      {"events", {{"action", nullptr}, {"kinds", {"save"}}}, "needs 'action' too"},
      {"apikey_set", {{"stdin", true}, {"value", nullptr}}, ""},
      // A NUL would end the word on a command line: refused, never cut.
      {"notify", {{"message", std::string("keep\0 this", 10)}}, "must not contain NUL"},
      {"health", {{"window", std::string("a\0b", 3)}}, "must be a string without NUL"},
  };
  for (const auto& [name, args, message] : cases) {
    if (message.empty()) {
      EXPECT_NO_THROW(commandLineFor(tool(name), args));
      continue;
    }
    try {
      commandLineFor(tool(name), args);
      ADD_FAILURE() << name << args << " was accepted";
    } catch (const BadArguments& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(McpTools, ResultsCarryTheCommandsOutput) {
  // Text: the printed lines without colour; a failure is isError with its message.
  // Its OK line, and the path it names (cyan), are a small structured result.
  json ok = toolResult(tool("open"),
                       {0, "\x1b[32mOK:\x1b[0m Opened \x1b[36m/w/a b\x1b[0m in VS Code tab.\n", ""});
  // The colour is what marks the path. Once it is stripped, nothing shows where "/w/a b" ends and
  // " in VS Code tab." begins, so the path has to be taken from the coloured text. The message
  // loses its "OK: " prefix and the line break, while the text content keeps both.
  EXPECT_EQ(ok, json({{"isError", false},
                      {"structuredContent",
                       {{"ok", true},
                        {"exitCode", 0},
                        {"message", "Opened /w/a b in VS Code tab."},
                        {"path", "/w/a b"}}},
                      {"content", {{{"type", "text"}, {"text", "OK: Opened /w/a b in VS Code tab.\n"}}}}}));
  json failed = toolResult(tool("open"), {1, "", "\x1b[31mERROR:\x1b[0m no editor\n"});
  EXPECT_EQ(failed["isError"], true);
  EXPECT_EQ(failed["content"][0]["text"], "ERROR: no editor\n");
  // On failure the message comes from the error output without its "ERROR: " prefix, and there is
  // no path member.
  EXPECT_EQ(failed["structuredContent"],
            json({{"ok", false}, {"exitCode", 1}, {"message", "no editor"}}));
  // A command that runs something says how it ended.
  EXPECT_EQ(toolResult(tool("command"), {0, "OK: Ran x\n", ""})["structuredContent"]["exitCode"], 0);

  // JSON: objects as they are, arrays wrapped; the text holds the same JSON.
  json list = toolResult(tool("windows"), {0, "[\n  1\n]\n", ""});
  // structuredContent has to be an object, as the tool's outputSchema says, so a printed array
  // goes under "items".
  EXPECT_EQ(list["structuredContent"], json({{"items", {1}}, {"ok", true}, {"exitCode", 0}}));
  // The text is written anew from the structured result and not copied from the output: it is
  // compact, and its keys are sorted because json objects keep them in that order.
  EXPECT_EQ(list["content"][0]["text"], R"({"exitCode":0,"items":[1],"ok":true})");
  // The answer's own ok yields to the status (diagnostics --fail-on answers ok, exits 3).
  json gated = toolResult(tool("diagnostics"), {3, R"({"ok":true,"diagnostics":[]})", ""});
  // The command printed ok as true but ended with 3. The status wins, or a client would see
  // success beside isError.
  EXPECT_EQ(gated["isError"], true);
  EXPECT_EQ(gated["structuredContent"]["ok"], false);
  EXPECT_EQ(gated["structuredContent"]["exitCode"], 3);
  // Plain lines chosen by an option (windows --ids) are a value.
  json lines = toolResult(tool("windows"), {0, "w1\nw2\n", ""});
  EXPECT_EQ(lines["isError"], false);
  // Output that is not JSON is kept whole under "value", with its last line break, and the text
  // content is the plain lines instead of JSON.
  EXPECT_EQ(lines["structuredContent"], json({{"value", "w1\nw2\n"}, {"ok", true}, {"exitCode", 0}}));
  EXPECT_EQ(lines["content"][0]["text"], "w1\nw2\n");
  json failed2 = toolResult(tool("windows"), {1, "", "ERROR: none\n"});
  EXPECT_EQ(failed2["isError"], true);
  EXPECT_EQ(failed2["structuredContent"], json({{"message", "none"}, {"ok", false}, {"exitCode", 1}}));
  EXPECT_EQ(failed2["content"][0]["text"], "ERROR: none\n");

  // Streamed: the exit code, the kept output and whether it was cut.
  json exec = toolResult(tool("exec"), {3, "tail\xff\n", "warn\n", true, false});
  // A lone \xff is not valid UTF-8, and dumping it as JSON would throw by default, so it is
  // replaced by U+FFFD, the bytes ef bf bd. One of the two flags at the end of the input is set,
  // which is enough to make cut true.
  EXPECT_EQ(exec["isError"], true);
  EXPECT_EQ(exec["structuredContent"],
            json({{"ok", false}, {"exitCode", 3}, {"stdout", "tail\xef\xbf\xbd\n"}, {"stderr", "warn\n"}, {"cut", true}}));
  // The same JSON as text.
  EXPECT_EQ(json::parse(exec["content"][0]["text"].get<std::string>()), exec["structuredContent"]);
}

TEST(McpTools, ListsAndChoicesFollowTheTree) {
  // ask pick: its items take every word left; a list in the schema.
  const Tool& pick = tool("ask_pick");
  const json& items = pick.definition["inputSchema"]["properties"]["items"];
  EXPECT_EQ(items["type"], "array");
  EXPECT_EQ(items["items"]["type"], "string");
  // Follows from the tree: pick needs at least one item, so the empty list below is refused,
  // whereas events accepts an empty kinds.
  EXPECT_EQ(items["minItems"], 1);
  const auto line = commandLineFor(pick, {{"items", {"a", "-b"}}});
  // Only the last three words are compared, so words before the "--" do not matter here. "-b"
  // stays an item because it comes after it.
  EXPECT_EQ(std::vector<std::string>(line.end() - 3, line.end()),
            (std::vector<std::string>{"--", "a", "-b"}));
  // A single string is not taken as a list of one.
  EXPECT_THROW(commandLineFor(pick, {{"items", "a"}}), BadArguments);
  EXPECT_THROW(commandLineFor(pick, {{"items", json::array()}}),
               BadArguments);

  // queue pull --type: a repeatable option is a list, and the option once per item.
  const Tool& pull = tool("queue_pull");
  // The same argument name can differ between commands: type is a list for queue_pull but a single
  // value with a default for queue_push.
  EXPECT_EQ(pull.definition["inputSchema"]["properties"]["type"]["type"], "array");
  EXPECT_EQ(commandLineFor(pull, {{"type", {"save", "task-end"}}}),
            (std::vector<std::string>{"queue", "pull", "--type=save", "--type=task-end", "--"}));
}

}  // namespace
}  // namespace tovi::mcp
