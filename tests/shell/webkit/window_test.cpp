// The window as the options describe it, and what the view must not offer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell_fixture.h"

namespace corvane::shell::testing {
namespace {

TEST(ShellWindow, HasItsTitleSizeAndBackgroundAndTakesNoDroppedFiles) {
  WindowOptions options = testWindow();
  options.title = "Corvane window test";
  options.width = 1000;
  options.height = 700;
  auto app = createTestApplication({});
  const support::Status status = runWithPage(*app, options, [&](Application&) {
    onGtkThread([&] {
      GtkWindow* window = nullptr;
      GList* windows = gtk_window_list_toplevels();
      for (GList* item = windows; item != nullptr; item = item->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (title != nullptr && options.title == title) window = GTK_WINDOW(item->data);
      }
      g_list_free(windows);
      ASSERT_NE(window, nullptr);
      int width = 0, height = 0;
      gtk_window_get_default_size(window, &width, &height);
      EXPECT_EQ(width, 1000);
      EXPECT_EQ(height, 700);
      EXPECT_TRUE(gtk_window_get_resizable(window));
      EXPECT_TRUE(gtk_window_get_decorated(window));

      // The view, in a stack that holds the message shown when the page keeps failing.
      GtkWidget* stack = gtk_bin_get_child(GTK_BIN(window));
      ASSERT_TRUE(GTK_IS_STACK(stack));
      GtkWidget* child = gtk_stack_get_visible_child(GTK_STACK(stack));
      ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(child));
      WebKitWebView* view = WEBKIT_WEB_VIEW(child);
      GdkRGBA background{};
      webkit_web_view_get_background_color(view, &background);
      EXPECT_EQ(static_cast<int>(background.red * 255 + 0.5), 0x12);
      EXPECT_EQ(static_cast<int>(background.green * 255 + 0.5), 0x16);
      EXPECT_EQ(static_cast<int>(background.blue * 255 + 0.5), 0x1E);
      EXPECT_EQ(background.alpha, 1.0);
      EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
      // Realised and shown, the view still offers no drop target for files.
      EXPECT_TRUE(gtk_widget_get_realized(child));
      EXPECT_EQ(gtk_drag_dest_get_target_list(child), nullptr);
      // Nor does the window, when the application was given no handler for drops (GTK's
      // window keeps a target list of its own, without files).
      GtkTargetList* targets = gtk_drag_dest_get_target_list(GTK_WIDGET(window));
      EXPECT_TRUE(
          targets == nullptr ||
          !gtk_target_list_find(targets, gdk_atom_intern_static_string("text/uri-list"), nullptr));
    });
  });
  ASSERT_TRUE(status) << status.error().message();
}

}  // namespace
}  // namespace corvane::shell::testing
