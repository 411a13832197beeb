// The window: its configuration, the operations the back end asks of it through the AppHandle,
// and the real program's start and end.
#include <sys/wait.h>

#include <cmath>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include "page_fixture.hpp"
#include "shell/engine_workarounds.hpp"

namespace varnel_gui::page_test {
namespace {

using MainWindow = PageTest;

TEST_F(MainWindow, OpensWithTitleSizeFrameAndIcons) {
  GtkWindow* window = page().window();
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "Corvane");
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 1100);
  EXPECT_EQ(height, 600);
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 1100);
  EXPECT_EQ(height, 600);
  EXPECT_TRUE(gtk_window_get_decorated(window));
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_FALSE(gtk_window_get_modal(window));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_EQ(page().shell().always_on_top(kMainWindow), std::optional<bool>(false));
  EXPECT_EQ(eval("innerWidth + 'x' + innerHeight"), "1100x600");  // the page fills the window

  // The inspector only on request; the DMA-BUF renderer off where there is no GPU render node, as
  // under Xvfb.
  const char* inspector = g_getenv("CORVANE_INSPECTOR");
  EXPECT_EQ(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(page().view())),
            inspector != nullptr && std::string(inspector) == "1");
  if (!shell::probe_renderer_environment().render_node) {
    EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  }
  // Before the first paint the view shows the page's own background colour.
  GdkRGBA background{};
  webkit_web_view_get_background_color(page().view(), &background);
  EXPECT_EQ(eval("getComputedStyle(document.body).backgroundColor"),
            "rgb(" + std::to_string(std::lround(background.red * 255)) + ", " +
                std::to_string(std::lround(background.green * 255)) + ", " +
                std::to_string(std::lround(background.blue * 255)) + ")");
  // The desktop matches the window to the desktop entry by this id.
  EXPECT_STREQ(g_get_prgname(), shell::kApplicationId);
  EXPECT_STREQ(gdk_get_program_class(), shell::kApplicationId);

  GList* icons = gtk_window_get_icon_list(window);
  std::vector<int> sizes;
  for (GList* it = icons; it != nullptr; it = it->next) {
    auto* icon = GDK_PIXBUF(it->data);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon));
    sizes.push_back(gdk_pixbuf_get_width(icon));
  }
  g_list_free(icons);
  EXPECT_EQ(sizes, (std::vector<int>{32, 128, 256}));
}

TEST_F(MainWindow, CannotBeMadeSmallerThanItsMinimum) {
  GtkWindow* window = page().window();
  gtk_window_resize(window, 200, 100);
  ASSERT_TRUE(wait_until("innerWidth === 700 && innerHeight === 300"));
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 700);
  EXPECT_EQ(height, 300);
  gtk_window_resize(window, 1100, 600);
  ASSERT_TRUE(wait_until("innerWidth === 1100 && innerHeight === 600"));
}

// Without a window manager under Xvfb the X server keeps no "above" state, so this reads the
// shell's own record of what it asked GTK for.
TEST_F(MainWindow, AlwaysOnTopFollowsTheHandleAndAnUnknownWindowIsAnError) {
  SharedAppHandle app = page().app();
  shell::Shell& shell = page().shell();
  EXPECT_EQ(app->set_always_on_top(kMainWindow, true), std::nullopt);
  ASSERT_TRUE(page().spin_until([&] { return shell.always_on_top(kMainWindow) == true; }));
  EXPECT_EQ(app->set_always_on_top(kMainWindow, false), std::nullopt);
  ASSERT_TRUE(page().spin_until([&] { return shell.always_on_top(kMainWindow) == false; }));

  const auto error = app->set_always_on_top("nowhere", true);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("window not found"), std::string::npos) << *error;
  EXPECT_NE(error->find("nowhere"), std::string::npos) << *error;
}

// The heatmap pane asks for room beside the ladder: the window grows by it as far as the screen
// allows and gives exactly that back.
TEST_F(MainWindow, ExtraWidthGrowsTheWindowWithinTheScreenAndIsGivenBack) {
  SharedAppHandle app = page().app();
  GdkRectangle area{};
  gdk_monitor_get_workarea(
      gdk_display_get_monitor_at_window(gdk_display_get_default(),
                                        gtk_widget_get_window(GTK_WIDGET(page().window()))),
      &area);
  ASSERT_GE(area.width, 1100 + 100) << "the test display is too narrow";
  EXPECT_EQ(app->set_extra_width(kMainWindow, 100), std::nullopt);
  ASSERT_TRUE(wait_until("innerWidth === 1200"));
  EXPECT_EQ(app->set_extra_width(kMainWindow, 100000), std::nullopt);
  ASSERT_TRUE(wait_until("innerWidth === " + std::to_string(area.width)));
  EXPECT_EQ(app->set_extra_width(kMainWindow, 0), std::nullopt);
  ASSERT_TRUE(wait_until("innerWidth === 1100"));

  const auto error = app->set_extra_width("nowhere", 10);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("nowhere"), std::string::npos) << *error;
}

TEST_F(MainWindow, TitleFollowsTheHandleAndAnUnknownWindowIsSkipped) {
  SharedAppHandle app = page().app();
  app->set_title("nowhere", "ignored");
  app->set_title(kMainWindow, "AAPL - Corvane");
  ASSERT_TRUE(page().spin_until(
      [&] { return std::string(gtk_window_get_title(page().window())) == "AAPL - Corvane"; }));
  app->set_title(kMainWindow, "Corvane");
  ASSERT_TRUE(page().spin_until(
      [&] { return std::string(gtk_window_get_title(page().window())) == "Corvane"; }));
}

TEST_F(MainWindow, CloseWindowClosesThatWindowOnlyAndForgetsIt) {
  shell::Shell& shell = page().shell();
  SharedAppHandle app = page().app();
  shell::WindowConfig second;
  second.label = "second";
  second.title = "Second";
  shell.open_window(second);
  ASSERT_NE(shell.window("second"), nullptr);
  // Calls from a worker thread answer at once; the closing happens on the main thread.
  std::optional<std::string> answer = std::string("not called");
  std::thread([&] { answer = app->close_window("second"); }).join();
  EXPECT_EQ(answer, std::nullopt);
  ASSERT_TRUE(page().spin_until([&] { return shell.window("second") == nullptr; }));

  const auto again = app->close_window("second");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->find("window not found"), std::string::npos);
  EXPECT_TRUE(app->set_always_on_top("second", true).has_value());
  app->set_title("second", "gone");  // skipped, no harm
  // The main window lives on and still hears events.
  eval("window.heard = null; window.__CORVANE__.listen('x', (e) => { window.heard = e.payload; });");
  emit("x", "42");
  EXPECT_EQ(eval("String(window.heard)"), "42");
  EXPECT_NE(shell.window(kMainWindow), nullptr);
}

// ---- The real program ----

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

ProgramRun run_gui(const std::vector<std::pair<std::string, const char*>>& env_changes) {
  gchar** env = g_get_environ();
  for (const auto& [name, value] : env_changes) {
    env = value != nullptr ? g_environ_setenv(env, name.c_str(), value, TRUE)
                           : g_environ_unsetenv(env, name.c_str());
  }
  // A generous guard so a hung program fails the test instead of the whole run.
  const gchar* argv[] = {"timeout", "120", VARNEL_GUI_BIN, nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  ProgramRun run;
  if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                   &out, &err, &wait_status, &error)) {
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    run.out = out != nullptr ? out : "";
    run.err = err != nullptr ? err : "";
  } else {
    ADD_FAILURE() << "cannot start " << VARNEL_GUI_BIN << ": " << error->message;
    g_clear_error(&error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(env);
  return run;
}

TEST(Program, EndsWithStatusZeroWhenItsWindowCloses) {
  // The hook loads the page, measures, and closes the window through the AppHandle, as the
  // close_window command does; the end of the last window ends the program.
  const ProgramRun run = run_gui({{"CORVANE_EXIT_AFTER_LOAD", "1"}, {"NO_COLOR", "1"}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(std::regex_search(
      run.out, std::regex(R"( INFO varnel_gui: Starting Varnel GUI \(GTK 3\.\d+ \+ WebKitGTK 2\.\d+\)\n)")))
      << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(startup_to_page_ms \d+ ms)"))) << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(gui_rss_mb \d+\.\d MB)"))) << run.out;
}

TEST(Program, WithoutADisplayItSaysWhyAndFails) {
  const ProgramRun run = run_gui({{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"NO_COLOR", "1"}});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.status, 124) << "it hung instead of failing";
  EXPECT_NE(run.err.find("error while running"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("GTK"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("application"), std::string::npos) << run.err;
  // The start-up line comes first, before the shell starts.
  EXPECT_NE(run.out.find("Starting Varnel GUI"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace varnel_gui::page_test
