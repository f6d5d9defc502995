#pragma once
// Whether a downloaded program may be started: its Authenticode signature verifies up to a
// trusted root (with revocation checks) and its signer is the named publisher. Qt-free, so
// that the cross build tests it.

#include <string>

namespace mirelvoss {

// True only for a file whose embedded signature Windows trusts and whose signing certificate's
// simple name equals publisher exactly; false for an unsigned, altered or foreign file, an
// empty publisher, or any failure. Never shows a dialog, never throws.
bool authenticodeSignedBy(const std::u16string& path, const std::u16string& publisher) noexcept;

}  // namespace mirelvoss
