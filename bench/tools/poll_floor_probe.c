/* The floor for the page's polling: a bare GTK window with a WebKitGTK web view whose page
 * calls a script message handler that answers at once on the GTK thread, twenty times a
 * second, as the mixer page polls while a song plays. Nothing else runs: no services, no
 * bridge script, no drawing but what the pattern asks for.
 *   poll_floor_probe PATTERN   runs until it is ended by a signal
 * PATTERN is one of
 *   still      the page loaded, no timer
 *   timer      a 50 ms timer that does nothing
 *   one        a 50 ms timer, one call per tick (the state poll)
 *   two        a 50 ms timer, two calls per tick (the state and the levels)
 *   two-text   as two, and each answer pair changes a short text (a readout's repaint)
 *   one-idle   one call every 250 ms (the state poll while stems stand paused)
 *   bars-near  no calls; eighteen 6 px bars change height every 100 ms, side by side in
 *              a box of 106x279 px (WebKit repaints one box around all of a rendering
 *              update's changes: this is the cost of a small one)
 *   bars-far   the same bars spread over a box of 879x804 px, as far apart as the
 *              meters, the readout and the markers can be on the mixer's page */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

// About the size of a state poll's answer while playing (only the position changed).
static const char kAnswer[] =
    "~1042;1041;62;1783;123456}},\"ready\":true,\"playing\":true,\"sampleRate\":48000,"
    "\"frames\":8640000,\"tracks\":[]}";

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>body{margin:0;"
    "background:#111827;color:#e8ecf3;font:16px sans-serif}p{margin:40px}</style></head>"
    "<body><p id=\"readout\">0:00.0</p><script>\n"
    "const pattern = '%s';\n"
    "const post = (m) => window.webkit.messageHandlers.poll.postMessage(m);\n"
    "const readout = document.getElementById('readout');\n"
    "let ticks = 0;\n"
    "const calls = { timer: 0, one: 1, two: 2, 'two-text': 2, 'one-idle': 1 }[pattern];\n"
    "if (calls !== undefined) setInterval(() => {\n"
    "  ticks++;\n"
    "  const answers = [];\n"
    "  for (let i = 0; i < calls; i++) answers.push(post('[\"GetState\",[],1041]'));\n"
    "  if (pattern === 'two-text') Promise.all(answers).then(() => {\n"
    "    readout.textContent = `0:${String(Math.floor(ticks / 20) %% 60).padStart(2, '0')}.${ticks %% 10}`;\n"
    "  });\n"
    "}, pattern === 'one-idle' ? 250 : 50);\n"
    "const near = pattern === 'bars-near';\n"
    "if (near || pattern === 'bars-far') {\n"
    "  const bars = [];\n"
    "  for (let i = 0; i < 18; i++) {\n"
    "    const bar = document.createElement('div');\n"
    "    const left = near ? 80 + (i %% 6) * 20 : 80 + (i * 97) %% 900;\n"
    "    const top = near ? 300 + Math.floor(i / 6) * 120 : 300 + i * 45;\n"
    "    bar.style.cssText = `position:absolute;left:${left}px;top:${top}px;width:6px;background:#3a3`;\n"
    "    document.body.append(bar);\n"
    "    bars.push(bar);\n"
    "  }\n"
    "  setInterval(() => {\n"
    "    ticks++;\n"
    "    bars.forEach((bar, i) => { bar.style.height = `${20 + ((ticks + i) %% 20)}px`; });\n"
    "  }, 100);\n"
    "}\n"
    "</script></body></html>";

static gboolean answer(WebKitUserContentManager* content, JSCValue* message,
                       WebKitScriptMessageReply* reply, gpointer data) {
  (void)content;
  (void)data;
  JSCValue* text = jsc_value_new_string(jsc_value_get_context(message), kAnswer);
  webkit_script_message_reply_return_value(reply, text);
  g_object_unref(text);
  return TRUE;
}

int main(int argc, char** argv) {
  const char* patterns[] = {"still", "timer", "one", "two", "two-text",
                            "one-idle", "bars-near", "bars-far"};
  const char* pattern = NULL;
  for (size_t i = 0; argc == 2 && i < G_N_ELEMENTS(patterns); ++i)
    if (strcmp(argv[1], patterns[i]) == 0) pattern = patterns[i];
  if (pattern == NULL) {
    g_printerr("usage: poll_floor_probe still|timer|one|two|two-text|one-idle|bars-near|bars-far\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::poll", G_CALLBACK(answer), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "poll", NULL);
  WebKitSettings* settings = webkit_settings_new();
  // As the mixer's window on a machine without a GPU render node.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                 "settings", settings, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Poll floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1570, 1200);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gchar* page = g_strdup_printf(kPage, pattern);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://localhost/");
  g_free(page);
  gtk_main();
  return 0;
}
