#include "base/sql/sql_watch.h"

#include <stdexcept>

#include "base/shared_future.h"
#include "base/sql/sql_core.h"

namespace mirelvoss::detail {

void SqlWatch::changed(const SqlTableSet& tables, std::uint64_t order) {
  if (!active_ || !tables.intersects(tables_)) return;
  // The run in flight went to the worker after this write (or is still held back behind a
  // transaction, so it will): it sees the change.
  if (inflight_ && (inflight_->order == 0 || order < inflight_->order)) return;
  dirty_ = true;
  if (!inflight_ && !scheduled_) schedule();
}

void SqlWatch::schedule() {
  // At the end of this turn, so that the writes announced in the same turn run it once.
  scheduled_ = true;
  postToLoop([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->scheduled_ = false;
    if (self->active_ && !self->inflight_) self->runNow();
  });
}

void SqlWatch::runNow() {
  auto core = core_.lock();
  if (!core) return;
  dirty_ = false;
  auto unit = std::make_shared<SqlCall<SqlRows>>(
      [sql = sql_, params = params_, tables = tables_](SqlConnection& c) {
        for (const QString& table : c.tablesRead(sql)) {
          if (!tables.contains(table)) {
            throw std::logic_error("a watched query reads \"" + table.toStdString() +
                                   "\" but does not name it: \"" + sql + "\"");
          }
        }
        return c.select(sql, params);
      });
  unit->setCallback([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->finished();
  });
  inflight_ = unit;
  core->submit(unit);
}

void SqlWatch::finished() {
  auto unit = std::exchange(inflight_, nullptr);
  if (!active_) return;
  if (unit->error()) {
    if (onError_) onError_(unit->error());
  } else {
    onRows_(unit->take());
  }
  if (active_ && dirty_ && !scheduled_ && !inflight_) schedule();
}

}  // namespace mirelvoss::detail
