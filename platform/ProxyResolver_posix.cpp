/*
 * Turns GIO's asynchronous proxy lookup into one callback with a time limit. Lookup starts a timer
 * and the resolver call, each holding its own heap-allocated share of one PendingLookup; the first
 * to fire calls done, and the record is freed once both shares are gone. Both callbacks run on the
 * message loop's thread, so answered needs no lock.
 */
#include "platform/ProxyResolver.h"

#include <gio/gio.h>
#include <cassert>

#include <memory>
#include <string>
#include <utility>

#include "platform/MessageLoop.h"

namespace platform {
namespace {

// One lookup, shared by the resolver's answer and the time-out: whichever comes first
// answers, the other only lets go of its share. A PAC helper that ignores the cancellation
// then cannot hold the request back.
struct PendingLookup {
    ~PendingLookup() { g_object_unref(cancellable); }

    void Answer(ProxyLookup answer) {
        if (answered) {
            return;
        }
        answered = true;
        // Moved out so that what the callback captured is released when this returns, not when the
        // slower share finally goes.
        ProxyLookupDone callback = std::move(done);
        callback(std::move(answer));
    }

    GCancellable* cancellable = g_cancellable_new();
    guint timeoutSource = 0;
    bool answered = false;
    uint32_t timeoutMs = 0;
    ProxyLookupDone done;
};

using SharedLookup = std::shared_ptr<PendingLookup>;

void OnResolverAnswer(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<SharedLookup> share(static_cast<SharedLookup*>(data));
    PendingLookup& lookup = **share;
    // Removing the timer also runs DropShare on its share; lookup stays alive through share above.
    // 0 means the timer has already fired.
    if (lookup.timeoutSource != 0) {
        g_source_remove(lookup.timeoutSource);
        lookup.timeoutSource = 0;
    }
    GError* error = nullptr;
    // Finished even after a time-out, to collect the result; Answer then drops it.
    gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
    ProxyLookup answer;
    if (proxies) {
        for (gchar** proxy = proxies; *proxy; ++proxy) {
            answer.proxies.emplace_back(*proxy);
        }
        g_strfreev(proxies);
    } else {
        answer.error = error ? error->message : "no answer";
        g_clear_error(&error);
    }
    lookup.Answer(std::move(answer));
}

gboolean OnLookupTimeout(gpointer data) {
    PendingLookup& lookup = **static_cast<SharedLookup*>(data);
    // Cleared first, so a later OnResolverAnswer does not remove a source that has already ended.
    lookup.timeoutSource = 0;
    g_cancellable_cancel(lookup.cancellable);
    lookup.Answer({{}, "no answer within " + std::to_string(lookup.timeoutMs) + " ms"});
    return G_SOURCE_REMOVE;
}

// GLib calls this when the timer source is destroyed, whether it fired or was removed, so its
// share is deleted once.
void DropShare(gpointer data) {
    delete static_cast<SharedLookup*>(data);
}

class GioProxyResolver final : public ProxyResolver {
public:
    void Lookup(const std::string& url, uint32_t timeoutMs, ProxyLookupDone done) override {
        assert(IsMessageLoopThread());
        auto lookup = std::make_shared<PendingLookup>();
        lookup->done = std::move(done);
        lookup->timeoutMs = timeoutMs;
        lookup->timeoutSource = g_timeout_add_full(G_PRIORITY_DEFAULT, timeoutMs, &OnLookupTimeout,
                                                   new SharedLookup(lookup), &DropShare);
        // The resolver is GIO's, made on first use and kept for the process.
        g_proxy_resolver_lookup_async(g_proxy_resolver_get_default(), url.c_str(),
                                      lookup->cancellable, &OnResolverAnswer,
                                      new SharedLookup(lookup));
    }
};

}  // namespace

ProxyResolver& DesktopProxyResolver() {
    static GioProxyResolver resolver;
    return resolver;
}

}  // namespace platform
