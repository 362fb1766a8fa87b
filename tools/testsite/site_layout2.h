#pragma once

#include "site_catalog.h"

#include <httplib.h>

// The local site's second page layout, under /v2/, and pages of other sites that embed a video, under
// /any/. The videos are the catalog's, served by /get_video as for the first layout.
//
//   /v2/search?q=Q[&p=N]   result list items ("li.clip") with relative watch addresses and a rel="next" link
//   /v2/watch/ID           a player whose data-stream address is protocol-relative (odd catalog entries)
//                          or relative with a character reference (even ones)
//   /v2/file/ID.EXT        a redirection to the video file: an address that names a media file
//   /any/FORM/ID           a page declaring the video as FORM: og, og-secure, twitter, video, source,
//                          jsonld, hls (the plain HLS stream's master playlist), or none (no video at all)
void AddLayout2Routes(httplib::Server& server, const TSiteCatalog& catalog, int perPage, int pages);
