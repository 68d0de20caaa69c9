// The least a window's 20 ms timer can cost: GLib's main loop with one 20 ms timeout that does
// nothing, and nothing else. Measured beside the installer's idle window (idle_window.py),
// it shows what the kernel and the machine charge for the wake-ups themselves. The bench
// compiles it into its work folder.
//
//   bare_timer
#include <glib.h>

static gboolean Tick(gpointer unused) {
    (void)unused;
    return G_SOURCE_CONTINUE;
}

int main(void) {
    g_timeout_add(20, Tick, NULL);
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_main_loop_run(loop);
    return 0;
}
