// The result addresses of the app scheme (platform/result_addresses.h): the store with a
// main-loop purge, and the serving of one address to the view whose window it was kept for.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/result_addresses.h"

namespace quorvex::platform::gtk {

class GtkShell;

// Stores whose entries also go on time while nobody asks for anything.
std::shared_ptr<ResultAddresses> make_result_addresses();
std::shared_ptr<SentBytes> make_sent_bytes();

// Answers the request when its path is a result address, and then only: true when it did.
// The bytes go once, to the view of the window they were kept for, never to another
// origin's frame, never into a cache, and never as a document that could run script.
// A POST of bytes to the send path is kept for the sending view's window (SentBytes) and
// answered with their address as plain text; it is handled here too.
bool serve_result(GtkShell& shell, WebKitURISchemeRequest* request);

}  // namespace quorvex::platform::gtk
