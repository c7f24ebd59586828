#include "plot_views.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace kestrel::cli {

namespace {

enum class View { against_time, phase_plane, space_time };

// How each problem of the catalogue is best seen.
struct DefaultView {
    View view = View::against_time;
    std::size_t i = 0, j = 1; // the phase plane
    bool log_time = false, log_values = false;
};

DefaultView default_view(const Subject& s) {
    DefaultView v;
    v.log_time = s.log_time;
    v.log_values = s.log_values;
    if (!s.catalogue) return v;
    if (s.name == "arenstorf" || s.name == "twobody") v.view = View::phase_plane;
    if (s.name == "lorenz") v.view = View::phase_plane, v.j = 2;
    if (s.name == "bruss") v.view = View::space_time;
    // HIRES acts on scales from 1e-3 to 300 time units.
    if (s.name == "hires") v.log_time = true;
    return v;
}

// The name of component i: the model's, else y1, y2, ...
std::string label(const Subject& s, std::size_t i) {
    if (i < s.components.size()) return s.components[i];
    std::string name(1, 'y');
    name.append(std::to_string(i + 1));
    return name;
}

bool orbit(const Subject& s) {
    return s.catalogue && (s.name == "arenstorf" || s.name == "twobody");
}

Series component(const Trajectory& tr, const Subject& subject, std::size_t i) {
    Series s;
    s.label = label(subject, i);
    s.colour = static_cast<int>(i);
    s.x = tr.t;
    s.y.reserve(tr.t.size());
    for (std::size_t k = 0; k < tr.t.size(); ++k) s.y.push_back(tr.at(k, i));
    return s;
}

// Components whose ranges differ much would flatten one another on a shared
// axis: each group holds components whose spans are within a factor of
// `ratio` of the group's whole range.
std::vector<std::vector<std::size_t>> group_by_scale(const Trajectory& tr,
                                                     const std::vector<std::size_t>& components) {
    constexpr double ratio = 25.0;
    constexpr std::size_t max_panels = 5;
    struct Extent {
        std::size_t i;
        double low, high;
    };
    std::vector<Extent> extents;
    for (const std::size_t i : components) {
        Extent e{i, std::numeric_limits<double>::infinity(),
                 -std::numeric_limits<double>::infinity()};
        for (std::size_t k = 0; k < tr.t.size(); ++k) {
            const double v = tr.at(k, i);
            if (std::isfinite(v)) e.low = std::min(e.low, v), e.high = std::max(e.high, v);
        }
        if (!(e.low <= e.high)) e.low = e.high = 0.0;
        extents.push_back(e);
    }
    const auto span = [](const Extent& e) {
        // A constant component counts by its size, so that it joins a panel
        // where its level is seen.
        return std::max(e.high - e.low, 1e-3 * std::max(std::fabs(e.low), std::fabs(e.high)));
    };
    std::vector<std::size_t> order(extents.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return span(extents[a]) > span(extents[b]);
    });
    struct Group {
        std::vector<std::size_t> members; // into extents
        double low, high;
    };
    std::vector<Group> groups;
    for (const std::size_t k : order) {
        const Extent& e = extents[k];
        Group* home = nullptr;
        for (Group& g : groups) {
            const double low = std::min(g.low, e.low), high = std::max(g.high, e.high);
            const double smallest = std::min(span(e), span(extents[g.members.back()]));
            if (smallest * ratio >= high - low) {
                home = &g;
                break;
            }
        }
        if (home == nullptr && groups.size() == max_panels) home = &groups.back();
        if (home == nullptr) {
            groups.push_back({{k}, e.low, e.high});
        } else {
            home->members.push_back(k);
            home->low = std::min(home->low, e.low), home->high = std::max(home->high, e.high);
        }
    }
    std::vector<std::vector<std::size_t>> result;
    for (Group& g : groups) {
        std::vector<std::size_t> members;
        for (const std::size_t k : g.members) members.push_back(extents[k].i);
        std::sort(members.begin(), members.end());
        result.push_back(members);
    }
    // Panels in the order of their first component.
    std::sort(result.begin(), result.end());
    return result;
}

Figure against_time(const Trajectory& tr, const Subject& subject,
                    const std::vector<std::size_t>& components, bool log_time, bool log_values) {
    Figure f;
    const std::vector<std::vector<std::size_t>> groups =
        log_values ? std::vector<std::vector<std::size_t>>{components}
                   : group_by_scale(tr, components);
    for (const std::vector<std::size_t>& g : groups) {
        Panel p;
        p.x_label = "t";
        p.log_x = log_time;
        p.log_y = log_values;
        for (const std::size_t i : g) p.series.push_back(component(tr, subject, i));
        p.y_label = g.size() == 1 ? label(subject, g.front()) : "y";
        if (log_values) p.y_label += " (log scale)";
        if (g.size() == 1) p.series.front().label.clear(); // the axis names it
        f.panels.push_back(std::move(p));
    }
    return f;
}

Figure phase_plane(const Trajectory& tr, const Subject& subject, std::size_t i, std::size_t j,
                   bool equal) {
    Panel p;
    Series s;
    for (std::size_t k = 0; k < tr.t.size(); ++k) {
        s.x.push_back(tr.at(k, i));
        s.y.push_back(tr.at(k, j));
    }
    p.series.push_back(std::move(s));
    p.x_label = label(subject, i);
    p.y_label = label(subject, j);
    p.equal_aspect = equal;
    p.mark_start = true;
    p.pad_x = true;
    Figure f;
    f.panels.push_back(std::move(p));
    return f;
}

// bruss: n = 2N values ordered (u1, v1, u2, v2, ...) on the grid x_i = i/(N+1);
// u and v over (t, x), resampled linearly onto equal time intervals.
Figure space_time(const Trajectory& tr) {
    const std::size_t points = tr.n / 2;
    std::vector<std::size_t> rows(tr.t.size());
    std::iota(rows.begin(), rows.end(), 0);
    if (tr.t.size() > 1 && tr.t.back() < tr.t.front()) std::reverse(rows.begin(), rows.end());
    const double t0 = tr.t[rows.front()], t1 = tr.t[rows.back()];
    const std::size_t times = tr.t.size() < 2 ? 2 : std::min<std::size_t>(400, 4 * tr.t.size());
    ColourMap u{{}, {}, {}, "t", "x", "u"}, v{{}, {}, {}, "t", "x", "v"};
    for (std::size_t i = 0; i < points; ++i) {
        u.y.push_back(static_cast<double>(i + 1) / static_cast<double>(points + 1));
    }
    v.y = u.y;
    std::size_t r = 0;
    for (std::size_t m = 0; m < times; ++m) {
        const double t = t0 + (t1 - t0) * static_cast<double>(m) / static_cast<double>(times - 1);
        while (r + 2 < rows.size() && tr.t[rows[r + 1]] < t) ++r;
        const std::size_t a = rows[r], b = rows[std::min(r + 1, rows.size() - 1)];
        const double w =
            tr.t[b] != tr.t[a] ? std::clamp((t - tr.t[a]) / (tr.t[b] - tr.t[a]), 0.0, 1.0) : 0.0;
        u.x.push_back(t);
        for (std::size_t i = 0; i < points; ++i) {
            u.z.push_back((1 - w) * tr.at(a, 2 * i) + w * tr.at(b, 2 * i));
            v.z.push_back((1 - w) * tr.at(a, 2 * i + 1) + w * tr.at(b, 2 * i + 1));
        }
    }
    v.x = u.x;
    Figure f;
    f.maps = {std::move(u), std::move(v)};
    return f;
}

} // namespace

Subject::Subject(const problems::Entry& entry)
    : name(entry.name), log_time(entry.log_time), log_values(entry.log_values) {}

Subject::Subject(const problems::Entry& entry, std::vector<std::string> component_names)
    : name(entry.name),
      components(std::move(component_names)),
      catalogue(false),
      log_time(entry.log_time),
      log_values(entry.log_values) {}

Figure solution_figure(const Subject& subject, const std::string& method, const Trajectory& tr,
                       const PlotChoice& choice) {
    const DefaultView view = default_view(subject);
    Figure f;
    if (choice.phase) {
        const auto [i, j] = *choice.phase;
        f = phase_plane(tr, subject, i, j, orbit(subject) && i == 0 && j == 1);
    } else if (!choice.components.empty()) {
        f = against_time(tr, subject, choice.components, view.log_time, view.log_values);
    } else if (view.view == View::phase_plane) {
        f = phase_plane(tr, subject, view.i, view.j, orbit(subject));
    } else if (view.view == View::space_time && tr.n >= 2 && tr.t.size() >= 2) {
        f = space_time(tr);
    } else {
        std::vector<std::size_t> all(std::min<std::size_t>(tr.n, 12));
        std::iota(all.begin(), all.end(), 0);
        f = against_time(tr, subject, all, view.log_time, view.log_values);
    }
    f.title = subject.name + ", " + method;
    if (subject.catalogue && subject.name == "bruss") f.title += ", n = " + std::to_string(tr.n);
    return f;
}

bool draws_phase_plane(const Subject& subject, const PlotChoice& choice) {
    if (choice.phase) return true;
    return choice.components.empty() && default_view(subject).view == View::phase_plane;
}

Figure work_precision_figure(const std::vector<PrecisionPoint>& points) {
    Panel p;
    p.x_label = "run time [s]";
    p.y_label = "scd (significant correct digits)";
    p.log_x = true;
    p.markers = true;
    p.pad_x = true;
    std::map<std::string, std::size_t> line_of;
    for (const PrecisionPoint& point : points) {
        const auto [it, added] = line_of.emplace(point.line, p.series.size());
        if (added) p.series.push_back(Series{point.line, {}, {}});
        p.series[it->second].x.push_back(point.seconds);
        p.series[it->second].y.push_back(point.scd);
    }
    Figure f;
    f.title = "work-precision diagram";
    f.panels.push_back(std::move(p));
    return f;
}

} // namespace kestrel::cli
