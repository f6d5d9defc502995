/*
 * Asks the user for a source, runs the platform's picker for it and passes the picked file on to
 * openPicked. The sheet keeps its answer in a shared holder, because the answer is read after the
 * layer has closed and the sheet may be gone. A tile click stores the answer and dismisses the
 * layer, which completes the future that showAttachSheet is waiting on. The page can disappear
 * during each of these waits, so the coroutine holds it in a QPointer and looks again after the
 * sheet and after the picker.
 */
#include "app/features/compose/attach_sheet.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/bubble/bubble_glyphs.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/common/toast.h"
#include "app/features/compose/open_picked.h"
#include "app/platform/platform_providers.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

constexpr int kChipHeight = 32;
constexpr int kChipPadding = 14;
constexpr int kChipTextSize = 14;
constexpr int kTileRadius = 16;
constexpr int kTileGlyph = 32;
constexpr int kTileTextSize = 13;
constexpr int kTilePadding = 8;
constexpr int kSheetSide = 20;
constexpr int kSheetGap = 16;

// A choice chip: an outlined pill, filled in the accent while its tab is selected.
class AttachChip : public QAbstractButton {
 public:
  AttachChip(const QString& text, const char* key) {
    setObjectName(key);
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // The size hint is measured in the widget's font, so a change of look has to make the layout
    // ask for it again.
    followLook(this, [this](const AppTheme&) { updateGeometry(); });
  }
  QSize sizeHint() const override {
    QFont f = font();
    f.setPixelSize(kChipTextSize);
    return {QFontMetrics(f).horizontalAdvance(text()) + 2 * kChipPadding, kChipHeight};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Look look = lookOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1-pixel outline on whole pixels; on the bare rectangle its
    // outer half would be clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(isChecked() ? Qt::NoPen : QPen(look.colours().line, 1));
    p.setBrush(isChecked() ? QBrush(look.appAccent) : QBrush(Qt::NoBrush));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    QFont f = font();
    f.setPixelSize(kChipTextSize);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(isChecked() ? look.onAppAccent : look.colours().ink);
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

QFont tileFont(const QWidget* tile) {
  QFont f = tile->font();
  f.setPixelSize(kTileTextSize);
  return f;
}

// The picker's dialog for the sheet's answer.
QCoro::Task<std::optional<PickedFile>> pickWith(MediaPicker& picker, AttachPick pick,
                                                QString galleryLabel) {
  // Not a coroutine itself: it passes on the picker's own task. The file case leaves the switch
  // for the return below it.
  switch (pick) {
    case AttachPick::photo:
      return picker.takePhoto();
    case AttachPick::video:
      return picker.takeVideo();
    case AttachPick::gallery:
      return picker.photoOrVideo(std::move(galleryLabel));
    case AttachPick::file:
      break;
  }
  return picker.file();
}

}  // namespace

// ---- the tile ----

AttachTile::AttachTile(Icon icon, const QString& label, QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
  setText(label);
  setAccessibleName(label);
  setFixedSize(kWidth, kHeight);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

QStringList AttachTile::lines() const {
  const QFont f = tileFont(this);
  const QFontMetrics metrics(f);
  const double width = kWidth - 2 * kTilePadding;
  QTextLayout layout(text(), f);
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  // A line gets its width (120 - 2 * 8 = 104) before its start and length are read, since Qt
  // breaks the text when the width is set.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (lines.size() == 1) {
      // The second line takes the rest, cut with an ellipsis.
      lines << metrics.elidedText(text().mid(line.textStart()).trimmed(), Qt::ElideRight,
                                  int(width));
      break;
    }
    // The line's length can include the space at the break, which would push the centred text off
    // its middle if it were kept.
    lines << text().mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

void AttachTile::paintEvent(QPaintEvent*) {
  const Look look = lookOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = look.colours().line;
  fill.setAlphaF(underMouse() || isDown() ? 0.9f : 0.55f);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()), kTileRadius, kTileRadius);
  const QStringList shown = lines();
  const QFontMetrics metrics(tileFont(this));
  const int textHeight = int(shown.size()) * metrics.lineSpacing();
  const int gap = 8;
  // Glyph and text are centred as one block: two lines of 16 leave (104 - 32 - 8 - 32) / 2 = 16
  // above, one line leaves 24.
  const int top = (height() - kTileGlyph - gap - textHeight) / 2;
  const QRectF glyph((width() - kTileGlyph) / 2.0, top, kTileGlyph, kTileGlyph);
  paintGlyph(p, glyph, icon_ == Icon::addPhoto ? BubbleGlyph::picture : BubbleGlyph::document,
             look.appAccent);
  if (icon_ == Icon::addPhoto) {
    // The plus of "add a photo", on the picture's top end corner.
    const QPointF c = glyph.topRight() + QPointF(-2, 2);
    p.setPen(Qt::NoPen);
    // A disc in the panel colour covers the picture behind the plus, whose arms of 4 stay inside
    // the radius of 7.
    p.setBrush(look.colours().panel);
    p.drawEllipse(c, 7, 7);
    p.setPen(QPen(look.appAccent, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-4, 0), c + QPointF(4, 0));
    p.drawLine(c + QPointF(0, -4), c + QPointF(0, 4));
  }
  p.setFont(tileFont(this));
  p.setPen(look.colours().ink);
  int y = top + kTileGlyph + gap;
  for (const QString& line : shown) {
    p.drawText(QRect(kTilePadding, y, width() - 2 * kTilePadding, metrics.lineSpacing()),
               Qt::AlignCenter, line);
    y += metrics.lineSpacing();
  }
}

// ---- the sheet ----

AttachSheet::AttachSheet(const QLocale& here, QWidget* parent) : QWidget(parent) {
  setObjectName("attach-sheet");
  // askAttach creates the sheet without a parent, so the locale is set here rather than inherited;
  // refresh reads it back for the tile texts.
  setLocale(here);
  setAccessibleName(t(here, "attach.open"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kSheetSide, 0, kSheetSide, kSheetSide);
  column->setSpacing(kSheetGap);

  auto* chips = new QHBoxLayout;
  chips->setSpacing(8);
  galleryChip_ = new AttachChip(t(here, "attach.gallery"), "attach-gallery");
  filesChip_ = new AttachChip(t(here, "attach.files"), "attach-files");
  // setChecked does not emit clicked, so refresh can set both chips without coming back here.
  connect(galleryChip_, &QAbstractButton::clicked, this, [this] { selectTab(false); });
  connect(filesChip_, &QAbstractButton::clicked, this, [this] { selectTab(true); });
  chips->addWidget(galleryChip_);
  chips->addWidget(filesChip_);
  chips->addStretch(1);
  column->addLayout(chips);

  tiles_ = new QHBoxLayout;
  tiles_->setSpacing(12);
  column->addLayout(tiles_);
  // Has to come last, as it uses both chips and the tile row.
  refresh();
}

void AttachSheet::selectTab(bool files) {
  filesTab_ = files;
  refresh();
}

// The answer is stored before the layer is dismissed, since askAttach reads it once the layer has
// closed.
void AttachSheet::choose(AttachPick pick) {
  *answer_ = pick;
  if (ModalLayer* layer = ModalLayer::of(this)) layer->dismiss();
}

void AttachSheet::refresh() {
  // A checkable button flips itself on a click, so clicking the selected chip would clear it;
  // setting both from filesTab_ keeps exactly one checked.
  galleryChip_->setChecked(!filesTab_);
  filesChip_->setChecked(filesTab_);
  // Empties the row, stretch included, or each switch of tab would add another one. takeAt leaves
  // the item to the caller, while the tile waits for the event loop, so it is not destroyed in the
  // middle of an event.
  while (QLayoutItem* item = tiles_->takeAt(0)) {
    if (QWidget* old = item->widget()) old->deleteLater();
    delete item;
  }
  const QLocale here = locale();
  AttachTile* tile = nullptr;
  if (filesTab_) {
    tile = new AttachTile(AttachTile::Icon::file, t(here, "attach.pickFile"));
    tile->setObjectName("attach-pick-file");
    connect(tile, &QAbstractButton::clicked, this, [this] { choose(AttachPick::file); });
  } else {
    tile = new AttachTile(AttachTile::Icon::addPhoto, t(here, "attach.pickGallery"));
    tile->setObjectName("attach-pick-gallery");
    connect(tile, &QAbstractButton::clicked, this, [this] { choose(AttachPick::gallery); });
  }
  tiles_->addWidget(tile);
  tiles_->addStretch(1);
}

SharedFuture<std::optional<AttachPick>> askAttach(QWidget* context) {
  auto* sheet = new AttachSheet(context->locale());
  BottomSheet* layer = BottomSheet::open(context, sheet);
  // Kept apart from the sheet, which the layer deletes once it has closed.
  std::shared_ptr<std::optional<AttachPick>> answer = sheet->answerHolder();
  Completer<std::optional<AttachPick>> done;
  layer->closed().onFinished([done, answer]() mutable { done.complete(*answer); });
  return done.future();
}

QCoro::Task<void> showAttachSheet(QPointer<QWidget> context, QString chatId,
                                  std::function<void()> sent, std::optional<std::string> replyTo) {
  ProviderContainer* container = context ? ProviderScope::of(context) : nullptr;
  if (!container) co_return;
  MediaPicker* picker = container->read(mediaPickerProvider);
  const QLocale here = context->locale();
  SharedFuture<std::optional<AttachPick>> asked = askAttach(context);
  const std::optional<AttachPick> pick = co_await asked;
  // The page may have gone while the sheet was open, which the QPointer shows as null. No file has
  // been picked yet, so there is nothing to discard.
  if (!pick || !context || !picker) co_return;

  std::optional<PickedFile> file;
  bool failed = false;
  try {
    const QString label = t(here, "attach.gallery");
    // The call stands inside the try along with the await: pickWith is no coroutine, so an
    // exception from the picker before it returns a task comes straight out of this line.
    QCoro::Task<std::optional<PickedFile>> asking = pickWith(*picker, *pick, label);
    file = co_await std::move(asking);
  } catch (...) {
    appLog(logarea::kMedia, QStringLiteral("picker: ") +
                                QString::fromStdString(errorTypeName(std::current_exception())));
    failed = true;
  }
  if (failed) {
    if (context) toast(context, t(here, "error.generic"));
    co_return;
  }
  if (!file) co_return;
  // With the page gone there is nowhere to preview or report on the file, so it is given up here.
  if (!context) {
    co_await discardPicked(*file);
    co_return;
  }
  // This decides the route in openPicked: a file is sent at once, media goes to the send screen
  // first.
  const PickedFrom from = *pick == AttachPick::file ? PickedFrom::file : PickedFrom::media;
  co_await openPicked(context, std::move(chatId), std::move(*file), from, std::move(sent),
                      std::move(replyTo));
}

}  // namespace mirelvoss

#include "moc_attach_sheet.cpp"
