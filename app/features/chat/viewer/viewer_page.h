#pragma once
// The page both viewers are shown on: not opaque, over the whole window (the outermost page
// stack, above the shell), fading in and out over 200 ms. Its owner takes it off again.
//
//   SharedFuture<void> gone = pushViewerPage(this, viewer);   // completes once it is deleted
//   popViewerPage(viewer);                                     // fades out, then deleted

#include "base/shared_future.h"

class QWidget;

namespace mirelvoss {

// Takes the page. Without a page stack around the context it covers the context's window.
SharedFuture<void> pushViewerPage(QWidget* context, QWidget* page);
// Starts taking the page off; false when it is not shown as a viewer page (or going already).
bool popViewerPage(QWidget* page);
// Whether the page is on its stack and not on its way out.
bool viewerPageShown(const QWidget* page);

}  // namespace mirelvoss
