/*
 * Lists the live editor windows as bare ids, JSON or a padded text table, the last two marking the
 * window this process would reach. The live list is read first. The ids form returns before a
 * window is chosen; the other forms choose one, then fail with a connection message if the list is
 * empty. Ids and folders go through `cell` in the text forms, while JSON carries them as stored.
 */
#include "commands/windows.h"

#include <cstdio>
#include <ctime>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "bridge/reply.h"
#include "commands/common.h"

namespace tovi::commands {
namespace {

// "2026-12-14T10:02:09.123Z" as seconds since the epoch.
std::optional<std::time_t> isoSeconds(const std::string& text) {
  std::tm tm{};
  char zone = '\0';
  double sec = 0;
  // Seven conversions succeed only if the `Z` is there too; `%lf` takes the fraction, so 09.123
  // becomes second 9.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &sec, &zone) != 7 ||
      zone != 'Z') {
    return std::nullopt;
  }
  // `tm` counts years from 1900 and months from 0: 2026-12 is stored as 126 and 11. `timegm` reads
  // the fields as UTC, where `mktime` would apply the local zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_sec = static_cast<int>(sec);
  return ::timegm(&tm);
}

std::string sinceFocus(const bridge::WindowEntry& w, std::time_t now) {
  if (!w.focusedAt) return "never";
  auto at = isoSeconds(*w.focusedAt);
  if (!at) return "?";
  // A focus time ahead of this clock counts as 0 seconds, not a negative age. Units are cut, not
  // rounded: 3599 gives "59m ago".
  const long long s = std::max<long long>(0, static_cast<long long>(now - *at));
  if (s < 60) return std::to_string(s) + "s ago";
  if (s < 3600) return std::to_string(s / 60) + "m ago";
  if (s < 86400) return std::to_string(s / 3600) + "h ago";
  return std::to_string(s / 86400) + "d ago";
}

std::string cell(std::string_view text) { return out::oneLineSafe(text); }

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

int run(const Windows& c, Context& ctx) {
  const auto live = bridge::liveWindows(bridge::windowsDir(ctx.selection.homeValue));
  if (c.ids) {
    // No choice made: a completion must never wait for a window that is reloading.
    if (live.empty()) throw base::Failure(bridge::noWindowMessage(ctx.selection.homeValue));
    std::string text;
    for (const auto& w : live) text += cell(w.id) + "\n";
    out::writeStdout(text);
    return 0;
  }
  const bridge::WindowChoice choice = bridge::chooseWindow(ctx.selection);
  // Checked after the choice because the message needs its port.
  if (live.empty()) {
    throw base::Failure(bridge::connectionFailure(choice.port) +
                        bridge::unreachableNote(choice, ctx.selection));
  }
  auto isSelected = [&](const bridge::WindowEntry& w) {
    // Without an id in the choice, the port alone decides.
    return w.port == choice.port && (!choice.id || *choice.id == w.id);
  };
  if (c.json) {
    // Member by member: an entry's secret is never printed.
    json list = json::array();
    for (const auto& w : live) {
      list.push_back({{"id", w.id},
                      {"port", w.port},
                      {"pid", w.pid},
                      {"folders", w.folders},
                      {"focused", w.focused},
                      {"focusedAt", w.focusedAt ? json(*w.focusedAt) : json(nullptr)},
                      {"selected", isSelected(w)}});
    }
    out::printJson(list);
    return 0;
  }
  std::size_t idWidth = 2;
  for (const auto& w : live) idWidth = std::max(idWidth, cell(w.id).size());
  const std::time_t now = std::time(nullptr);
  std::string text;
  for (const auto& w : live) {
    std::vector<std::string> folders;
    for (const auto& f : w.folders) folders.push_back(cell(f));
    const std::string shown = folders.empty() ? "(no folder)" : base::join(folders, ", ");
    text += (isSelected(w) ? "* " : "  ") + padded(cell(w.id), idWidth) + "  " +
            padded(std::to_string(w.port), 5) + "  " + padded(w.focused ? "focused" : "-", 7) +
            "  " + padded(sinceFocus(w, now), 8) + "  " + shown + "\n";
  }
  out::writeStdout(text);
  return 0;
}

}  // namespace tovi::commands
