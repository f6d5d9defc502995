#pragma once

namespace mirelvoss {

// How a bubble is drawn around its content: an ordinary bubble, a frame around media, or
// nothing at all (a sticker or big emoji).
enum class BubbleLook { plain, media, bare };

}  // namespace mirelvoss
