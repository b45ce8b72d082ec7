/* The floor for the window's start-up: a bare GTK window with a WebKitGTK web view showing
 * one static page, with the window's size, title and background colour and nothing else
 * (no services, no bridge, no embedded files).
 *   bare_webview [FILE.html]   (default: a built-in page like the mixer's empty window) */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title><style>"
    "body{margin:0;min-height:100vh;color:#e8ecf3;font-family:'Avenir Next','Segoe UI',"
    "sans-serif;background:linear-gradient(180deg,#0d1117,#111827 48%,#0b1220)}"
    "main{padding:42px 46px}p{color:#7dd3fc;text-transform:uppercase;letter-spacing:.16em}"
    "h1{font-size:3rem;line-height:1;margin:0}</style></head><body><main>"
    "<p>Corvane</p><h1>Stem-first workflow</h1><button>Load Stems</button>"
    "<button>Export WAV</button><div>No stems loaded yet.</div></main></body></html>";

static void activate(GtkApplication* app, gpointer data) {
  const char* file = data;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1570, 1200);
  GtkWidget* view = webkit_web_view_new();
  const GdkRGBA background = {18 / 255.0, 22 / 255.0, 30 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (file) {
    gchar* uri = g_filename_to_uri(file, NULL, NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  }
  gtk_widget_show_all(window);
}

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new("org.corvane.bench.bare", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), argc > 1 ? argv[1] : NULL);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
