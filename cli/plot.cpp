#include "plot.hpp"

#include <cairo-svg.h>
#include <cairo.h>
#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "usage_error.hpp"

namespace kestrel::cli {

namespace {

// The PLplot device that draws on a cairo context handed to it.
constexpr const char* device = "extcairo";

// PLplot ends the process on a fatal error (after calling this handler):
// the temporary files go first, and the message is the command's.
int plplot_fatal(const char* message) {
    discard_all_outputs();
    std::fprintf(stderr, "kestrel: the plotting library failed: %s\n", message);
    std::fflush(nullptr);
    std::_Exit(1);
}

bool ends_with(const std::string& text, std::string_view end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Colour map 0: white background, black axes, light grey grid, then ten
// line colours that stay apart in print and for most colour-blind readers.
constexpr PLINT background = 0, ink = 1, grid = 2, first_line = 3, line_colours = 10;
// Colour map 1, for the colour maps: viridis, dark blue through green to yellow.
constexpr int viridis_points = 5;
constexpr PLFLT viridis_at[] = {0.0, 0.25, 0.5, 0.75, 1.0};
constexpr PLFLT viridis_r[] = {0.267, 0.229, 0.128, 0.369, 0.993};
constexpr PLFLT viridis_g[] = {0.005, 0.322, 0.567, 0.789, 0.906};
constexpr PLFLT viridis_b[] = {0.329, 0.546, 0.551, 0.383, 0.144};
void set_colours() {
    static const PLINT r[] = {255, 0, 225, 31, 214, 44, 148, 255, 23, 140, 227, 127, 188};
    static const PLINT g[] = {255, 0, 225, 119, 39, 160, 103, 127, 190, 86, 119, 127, 189};
    static const PLINT b[] = {255, 0, 225, 180, 40, 44, 189, 14, 207, 75, 194, 127, 34};
    plscmap0(r, g, b, 13);
    plscmap1l(1, viridis_points, viridis_at, viridis_r, viridis_g, viridis_b, nullptr);
}

PLINT line_colour(std::size_t k) {
    return first_line + static_cast<PLINT>(k % line_colours);
}

PLINT colour_of(const Series& s, std::size_t position) {
    return line_colour(s.colour >= 0 ? static_cast<std::size_t>(s.colour) : position);
}

struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void add(double v) { low = std::min(low, v), high = std::max(high, v); }
    bool empty() const { return !(low <= high); }
    // A range that can be drawn: widened when flat, padded when asked.
    Range drawable(double pad) const {
        Range r = *this;
        if (r.empty()) r.low = 0.0, r.high = 1.0;
        if (!(r.low < r.high)) {
            const double d = r.low != 0.0 ? 0.05 * std::fabs(r.low) : 0.5;
            r.low -= d, r.high += d;
        }
        const double p = pad * (r.high - r.low);
        r.low -= p, r.high += p;
        return r;
    }
};

// A series as drawn: logarithms taken, unusable points left out.
struct DrawnSeries {
    std::vector<PLFLT> x, y;
};

DrawnSeries drawable(const Series& s, bool log_x, bool log_y) {
    DrawnSeries d;
    const std::size_t n = std::min(s.x.size(), s.y.size());
    d.x.reserve(n), d.y.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        double x = s.x[k], y = s.y[k];
        if ((log_x && !(x > 0.0)) || (log_y && !(y > 0.0))) continue;
        if (log_x) x = std::log10(x);
        if (log_y) y = std::log10(y);
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        d.x.push_back(x), d.y.push_back(y);
    }
    return d;
}

// Normalised page coordinates of one frame.
struct Frame {
    double x0, x1, y0, y1;
    double text = 1.0; // the scale of characters on the page (see Layout)
};

// One axis of a frame. A log axis over more than ten decades is drawn as a
// linear axis of the exponents, labelled 10^k every few decades (PLplot
// labels every decade of a log axis, and the labels would overlap).
struct Axis {
    std::string options;
    PLFLT tick = 0.0; // 0: PLplot's choice
    PLINT subticks = 0;
    Axis(const char* base, bool log, double low, double high) : options(base) {
        const double decades = high - low;
        if (log && decades > 10.0) {
            tick = std::ceil(decades / 8.0);
            subticks = static_cast<PLINT>(tick);
            options += "o";
        } else if (log) {
            options += "l";
        }
    }
};

void power_of_ten_label(PLINT, PLFLT value, char* label, PLINT length, PLPointer) {
    std::snprintf(label, static_cast<std::size_t>(length), "10#u%ld#d", std::lround(value));
}

// A marker: a filled circle of Hershey's symbols.
constexpr const char* dot = "#(228)";

struct LegendEntry {
    std::string label;
    PLINT colour;
    bool line, symbol;
};

void draw_legend(const std::vector<LegendEntry>& entries, double text_scale) {
    const std::size_t n = entries.size();
    std::vector<PLINT> options, colours, text_colours(n, ink), styles(n, 1), symbol_numbers(n, 1);
    std::vector<PLFLT> widths(n, 2.0), symbol_scales(n, 0.8);
    std::vector<const char*> text, symbols(n, dot);
    for (const LegendEntry& e : entries) {
        options.push_back((e.line ? PL_LEGEND_LINE : 0) | (e.symbol ? PL_LEGEND_SYMBOL : 0));
        colours.push_back(e.colour);
        text.push_back(e.label.c_str());
    }
    PLFLT width = 0.0, height = 0.0;
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_RIGHT | PL_POSITION_OUTSIDE, 0.015, 0.0, 0.06, background, ink, 1, 0, 1,
             static_cast<PLINT>(n), options.data(), 0.8, 0.85 * text_scale, 1.8, 0.0,
             text_colours.data(), text.data(), nullptr, nullptr, nullptr, nullptr, colours.data(),
             styles.data(), widths.data(), colours.data(), symbol_scales.data(),
             symbol_numbers.data(), symbols.data());
}

bool has_legend(const Panel& p) {
    return p.mark_start || p.series.size() > 1 ||
           (p.series.size() == 1 && !p.series.front().label.empty());
}

void draw_panel(const Panel& p, const Frame& f, bool x_numbers, const Range& shared_x) {
    std::vector<DrawnSeries> lines;
    Range xr, yr;
    for (const Series& s : p.series) {
        lines.push_back(drawable(s, p.log_x, p.log_y));
        for (std::size_t k = 0; k < lines.back().x.size(); ++k) {
            xr.add(lines.back().x[k]), yr.add(lines.back().y[k]);
        }
    }
    if (!shared_x.empty()) xr = shared_x;
    const double pad = p.log_y ? 0.02 : 0.05;
    xr = xr.drawable(p.pad_x ? 0.04 : 0.0);
    yr = yr.drawable(pad);
    if (p.equal_aspect) {
        plvpas(f.x0, f.x1, f.y0, f.y1, (yr.high - yr.low) / (xr.high - xr.low));
    } else {
        plvpor(f.x0, f.x1, f.y0, f.y1);
    }
    plwind(xr.low, xr.high, yr.low, yr.high);
    plcol0(grid);
    plwidth(0.6);
    plslabelfunc(power_of_ten_label, nullptr);
    const Axis xg("g", p.log_x, xr.low, xr.high), yg("g", p.log_y, yr.low, yr.high);
    plbox(xg.options.c_str(), xg.tick, xg.subticks, yg.options.c_str(), yg.tick, yg.subticks);
    plcol0(ink);
    plwidth(1.0);
    const Axis x(x_numbers ? "bcnst" : "bcst", p.log_x, xr.low, xr.high);
    const Axis y("bcnstv", p.log_y, yr.low, yr.high);
    plbox(x.options.c_str(), x.tick, x.subticks, y.options.c_str(), y.tick, y.subticks);
    if (x_numbers) plmtex("b", 3.0, 0.5, 0.5, p.x_label.c_str());
    plmtex("l", 5.6, 0.5, 0.5, p.y_label.c_str());
    std::vector<LegendEntry> legend;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const DrawnSeries& d = lines[k];
        const PLINT colour = colour_of(p.series[k], k);
        if (!p.series[k].label.empty())
            legend.push_back({p.series[k].label, colour, true, p.markers});
        if (d.x.empty()) continue;
        plcol0(colour);
        plwidth(2.0);
        plline(static_cast<PLINT>(d.x.size()), d.x.data(), d.y.data());
        plwidth(1.0);
        if (p.markers) plstring(static_cast<PLINT>(d.x.size()), d.x.data(), d.y.data(), dot);
        if (p.mark_start) {
            plcol0(ink);
            plstring(1, d.x.data(), d.y.data(), dot);
        }
    }
    if (p.mark_start) legend.push_back({"start", ink, false, true});
    if (has_legend(p)) draw_legend(legend, f.text);
}

// Colour map 1 (viridis) at `at` in [0, 1], as cairo colour components:
// linear in RGB between the control points, as PLplot interpolates them.
void viridis(double at, double rgb[3]) {
    const double x = std::clamp(at, 0.0, 1.0) * (viridis_points - 1);
    const auto k = std::min<std::size_t>(static_cast<std::size_t>(x), viridis_points - 2);
    const double w = x - static_cast<double>(k);
    const PLFLT* channels[] = {viridis_r, viridis_g, viridis_b};
    for (int c = 0; c < 3; ++c) rgb[c] = (1 - w) * channels[c][k] + w * channels[c][k + 1];
}

// The cairo surface the page is drawn on, for what PLplot draws poorly.
struct Page {
    cairo_t* context;
    int width, height;
};

// A colour map is an image of one pixel per grid point, scaled into the frame
// with bilinear smoothing: a few kilobytes in a PNG or an SVG file, where
// PLplot's shaded polygons would take tens of megabytes of SVG paths.
void draw_map(const ColourMap& m, const Frame& f, bool x_numbers, const Page& page) {
    const std::size_t nx = m.x.size(), ny = m.y.size();
    Range zr;
    for (const double v : m.z) {
        if (std::isfinite(v)) zr.add(v);
    }
    zr = zr.drawable(0.0);
    plvpor(f.x0, f.x1, f.y0, f.y1);
    plwind(m.x.front(), m.x.back(), m.y.front(), m.y.back());

    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(nx), static_cast<int>(ny));
    cairo_surface_flush(image);
    unsigned char* pixels = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (std::size_t i = 0; i < nx; ++i) {
        for (std::size_t j = 0; j < ny; ++j) {
            double rgb[3] = {1.0, 1.0, 1.0};
            const double z = m.z[i * ny + j];
            if (std::isfinite(z)) viridis((z - zr.low) / (zr.high - zr.low), rgb);
            // Row 0 at the top: the largest y.
            auto* pixel = reinterpret_cast<std::uint32_t*>(pixels + (ny - 1 - j) * stride) + i;
            *pixel = (static_cast<std::uint32_t>(std::lround(255 * rgb[0])) << 16) |
                     (static_cast<std::uint32_t>(std::lround(255 * rgb[1])) << 8) |
                     static_cast<std::uint32_t>(std::lround(255 * rgb[2]));
        }
    }
    cairo_surface_mark_dirty(image);
    PLFLT vx0 = 0, vx1 = 0, vy0 = 0, vy1 = 0;
    plgvpd(&vx0, &vx1, &vy0, &vy1);
    // PLplot keeps its own transformation on the context: draw in page units.
    cairo_t* cr = page.context;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    const double left = vx0 * page.width, top = (1.0 - vy1) * page.height;
    cairo_rectangle(cr, left, top, (vx1 - vx0) * page.width, (vy1 - vy0) * page.height);
    cairo_clip(cr);
    cairo_translate(cr, left, top);
    cairo_scale(cr, (vx1 - vx0) * page.width / static_cast<double>(nx),
                (vy1 - vy0) * page.height / static_cast<double>(ny));
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);

    plcol0(ink);
    plbox(x_numbers ? "bcnst" : "bcst", 0.0, 0, "bcnstv", 0.0, 0);
    if (x_numbers) plmtex("b", 3.0, 0.5, 0.5, m.x_label.c_str());
    plmtex("l", 5.0, 0.5, 0.5, m.y_label.c_str());
    const PLINT label_options[] = {PL_COLORBAR_LABEL_TOP};
    const char* labels[] = {m.z_label.c_str()};
    const char* axis_options[] = {"bcvtm"};
    const PLFLT ticks[] = {0.0};
    const PLINT sub_ticks[] = {0};
    const PLINT counts[] = {2};
    const PLFLT range[] = {zr.low, zr.high};
    const PLFLT* values[] = {range};
    PLFLT width = 0.0, height = 0.0;
    plcolorbar(&width, &height, PL_COLORBAR_GRADIENT, PL_POSITION_RIGHT | PL_POSITION_OUTSIDE, 0.02,
               0.0, 0.03, 0.8, background, ink, 1, 0.0, 0.0, 0, 0.0, 1, label_options, labels, 1,
               axis_options, ticks, sub_ticks, counts, values);
}

// The page in pixels (points for SVG) and the frames of its panels.
struct Layout {
    int width = 960, height = 640;
    std::vector<Frame> frames;
    // PLplot sizes characters by the mean of the page's width and height; on
    // the taller pages of many panels they are scaled back to their size on
    // the 960 x 640 page, for which the margins are made.
    double text = 1.0;
};

Layout lay_out(const Figure& figure) {
    const std::size_t rows = std::max<std::size_t>(1, figure.panels.size() + figure.maps.size());
    Layout l;
    const bool square = figure.panels.size() == 1 && figure.panels.front().equal_aspect;
    // Legends and colour bars stand right of the frames.
    bool legends = !figure.maps.empty();
    for (const Panel& p : figure.panels) legends = legends || has_legend(p);
    l.height = square ? 800 : std::max(640, 140 + 250 * static_cast<int>(rows));
    if (!square) l.text = (960.0 + 640.0) / static_cast<double>(l.width + l.height);
    // Room for the labels: the title above, the t axis below, and between
    // panels the exponent PLplot writes above an axis, as in "(x10^6)".
    const double top = 56.0, bottom = 64.0, gap = 40.0;
    const double each =
        (l.height - top - bottom - gap * static_cast<double>(rows - 1)) / static_cast<double>(rows);
    for (std::size_t k = 0; k < rows; ++k) {
        const double y1 = l.height - top - static_cast<double>(k) * (each + gap);
        l.frames.push_back(
            {0.11, legends ? 0.82 : 0.94, (y1 - each) / l.height, y1 / l.height, l.text});
    }
    return l;
}

// The cairo stream functions write into the OutputFile and keep the first
// failure, which cairo reports only as a status.
struct Sink {
    OutputFile* out;
    std::string error;
};

cairo_status_t write_to(void* closure, const unsigned char* data, unsigned int length) {
    Sink& sink = *static_cast<Sink*>(closure);
    if (!sink.error.empty()) return CAIRO_STATUS_WRITE_ERROR;
    try {
        sink.out->write(std::string_view(reinterpret_cast<const char*>(data), length));
        return CAIRO_STATUS_SUCCESS;
    } catch (const std::exception& e) {
        sink.error = e.what();
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

void title(const std::string& text, double scale) {
    plcol0(ink);
    plschr(0.0, 1.1 * scale);
    plmtex("t", 1.5, 0.5, 0.5, text.c_str());
    plschr(0.0, 0.95 * scale);
}

void draw_pages(const Figure& figure, const Layout& layout, cairo_t* context) {
    plsexit(plplot_fatal);
    plsdev(device);
    plspage(0.0, 0.0, layout.width, layout.height, 0, 0);
    set_colours();
    plinit();
    pl_cmd(PLESC_DEVINIT, context);
    pladv(0);
    plschr(0.0, 0.95 * layout.text);
    std::size_t frame = 0;
    const std::size_t rows = figure.panels.size() + figure.maps.size();
    // Stacked panels share the x range.
    Range shared_x;
    if (figure.panels.size() > 1) {
        for (const Panel& p : figure.panels) {
            for (const Series& s : p.series) {
                const DrawnSeries d = drawable(s, p.log_x, p.log_y);
                for (const double x : d.x) shared_x.add(x);
            }
        }
    }
    for (const Panel& p : figure.panels) {
        draw_panel(p, layout.frames[frame], frame + 1 == rows, shared_x);
        if (frame == 0) title(figure.title, layout.text);
        ++frame;
    }
    for (const ColourMap& m : figure.maps) {
        draw_map(m, layout.frames[frame], frame + 1 == rows,
                 Page{context, layout.width, layout.height});
        if (frame == 0) title(figure.title, layout.text);
        ++frame;
    }
    plend();
}

} // namespace

void check_plot_driver() {
    plsexit([](const char*) -> int {
        std::fprintf(stderr,
                     "kestrel: cannot draw plots: PLplot found no device drivers (is "
                     "PLPLOT_DRV_DIR set to a wrong folder?)\n");
        std::fflush(nullptr);
        std::_Exit(2);
    });
    const char* menus[128];
    const char* names[128];
    const char** menu_list = menus;
    const char** name_list = names;
    int count = 128;
    plgDevs(&menu_list, &name_list, &count);
    for (int k = 0; k < count; ++k) {
        if (std::string_view(names[k]) == device) return;
    }
    throw UsageError(std::string("cannot draw plots: PLplot's cairo driver (") + device +
                     ") is not installed (Debian package plplot-driver-cairo)");
}

void draw_figure(OutputFile& out, const Figure& figure) {
    const Layout layout = lay_out(figure);
    const bool svg = ends_with(out.target(), ".svg");
    Sink sink{&out, {}};
    cairo_surface_t* surface =
        svg ? cairo_svg_surface_create_for_stream(write_to, &sink, layout.width, layout.height)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height);
    cairo_t* context = cairo_create(surface);
    cairo_set_source_rgb(context, 1.0, 1.0, 1.0);
    cairo_paint(context);
    draw_pages(figure, layout, context);
    cairo_destroy(context);
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (svg) {
        cairo_surface_finish(surface);
        status = cairo_surface_status(surface);
    } else {
        cairo_surface_flush(surface);
        status = cairo_surface_write_to_png_stream(surface, write_to, &sink);
    }
    cairo_surface_destroy(surface);
    if (!sink.error.empty()) throw WriteError(sink.error);
    if (status != CAIRO_STATUS_SUCCESS) {
        out.discard();
        throw WriteError("cannot draw the plot file '" + out.target() +
                         "': " + cairo_status_to_string(status));
    }
    out.commit();
}

} // namespace kestrel::cli
