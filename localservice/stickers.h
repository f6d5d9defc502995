#pragma once
// The ready-made stickers: pictures drawn by the service and served under /ready/<id>.png on
// its own origin, to anyone and without a cookie (they are the same for everyone).

#include <optional>
#include <string>

#include "app/gen/protocol.h"
#include "localservice/http_server.h"

namespace mirelvoss::localservice {

// The sticker of that id ("wave", "heart", "star"), or none.
std::optional<ReadyStickerDto> readySticker(const std::string& id);
// GET or HEAD of a path under "ready".
HttpResponse serveReadySticker(const HttpRequest& request);

}  // namespace mirelvoss::localservice
