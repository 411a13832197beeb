// The page and the back end speak the same vocabulary: every command the page's scripts invoke and
// every event they listen to is in the back end's tables (lib/command_table.hpp, lib/events.hpp),
// and every table entry is used by the page. The scripts are read from the page's own resource,
// every .js file under its prefix, so a new module is read as soon as it is in the resource.
//
// Page authors: name commands and events as string literals in these forms, which this test reads
// (single or double quotes):
//   bridge.invoke('name', ...)   send('name', ...)   bridge.listen('name', ...)
// A name built at run time, or passed through another helper, is invisible here.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.hpp"
#include "lib/events.hpp"
#include "shell/page_scheme.hpp"

extern "C" GResource* corvane_get_resource(void);

namespace varnel_gui::page_test {
namespace {

using Names = std::set<std::string, std::less<>>;

struct Script {
  std::string path;
  std::string text;
};

// Every .js file at or below `folder` (a resource path ending in '/').
void collect_scripts(const std::string& folder, std::vector<Script>& out) {
  GResource* resource = corvane_get_resource();
  char** children =
      g_resource_enumerate_children(resource, folder.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (children == nullptr) return;
  for (char** child = children; *child != nullptr; ++child) {
    const std::string path = folder + *child;
    if (path.back() == '/') {
      collect_scripts(path, out);
      continue;
    }
    if (!g_str_has_suffix(path.c_str(), ".js")) continue;
    GBytes* bytes = g_resource_lookup_data(resource, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) continue;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    out.push_back({path, std::string(data, size)});
    g_bytes_unref(bytes);
  }
  g_strfreev(children);
}

std::vector<Script> page_scripts() {
  std::vector<Script> scripts;
  collect_scripts(std::string(shell::kPageResourcePrefix) + "/", scripts);
  return scripts;
}

// The names passed as a literal first argument to any of `calls` in the scripts.
Names names_in(const std::vector<Script>& scripts, const char* calls) {
  const std::regex call(std::string(R"(\b(?:)") + calls + R"()\(\s*(['"])([^'"]*)\1)");
  Names names;
  for (const auto& script : scripts) {
    for (auto it = std::sregex_iterator(script.text.begin(), script.text.end(), call);
         it != std::sregex_iterator(); ++it) {
      names.insert((*it)[2].str());
    }
  }
  return names;
}

// "a, b" for the error messages.
std::string listed(const Names& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// What the page uses and the table does not hold, and the reverse.
void expect_same(const Names& page, const Names& table, const char* what) {
  Names unknown;
  Names unused;
  for (const auto& name : page) {
    if (!table.contains(name)) unknown.insert(name);
  }
  for (const auto& name : table) {
    if (!page.contains(name)) unused.insert(name);
  }
  EXPECT_TRUE(unknown.empty()) << "the page uses " << what << " the back end does not know: "
                               << listed(unknown);
  EXPECT_TRUE(unused.empty()) << "the back end's " << what << " the page never uses: "
                              << listed(unused);
}

TEST(PageVocabulary, ThePageScriptsAreReadFromTheResource) {
  const auto scripts = page_scripts();
  Names paths;
  for (const auto& script : scripts) paths.insert(script.path);
  EXPECT_TRUE(paths.contains(std::string(shell::kPageResourcePrefix) + "/main.js")) << listed(paths);
  for (const auto& script : scripts) EXPECT_FALSE(script.text.empty()) << script.path;
}

TEST(PageVocabulary, ThePageInvokesExactlyTheCommandsOfTheTable) {
  Names table;
  for (const auto& command : commands()) table.emplace(command.name);
  expect_same(names_in(page_scripts(), "invoke|send"), table, "commands");
}

TEST(PageVocabulary, ThePageListensToExactlyTheEventsTheBackEndSends) {
  Names table;
  for (const auto event : events::kAll) table.emplace(event);
  expect_same(names_in(page_scripts(), "listen"), table, "events");
}

// The reading itself: the forms it takes, and calls it must leave alone.
TEST(PageVocabulary, NamesAreReadFromTheCallFormsThePageUses) {
  const std::vector<Script> script{{"/x.js", R"JS(
    await bridge.invoke('connect', { symbol });
    send("set_depth", { depth });
    send( 'close_window');
    bridge.listen("depth-update", (event) => draw(event.payload));
    function send(command, args) { bridge.invoke(command, args).catch(() => {}); }
    resend('not_a_command');
    bridge.invokeLater('nor_this');
  )JS"}};
  EXPECT_EQ(names_in(script, "invoke|send"), (Names{"close_window", "connect", "set_depth"}));
  EXPECT_EQ(names_in(script, "listen"), (Names{"depth-update"}));
}

}  // namespace
}  // namespace varnel_gui::page_test
