// Figures drawn with PLplot onto a cairo surface that the command owns, so
// that PLplot never opens a file or reads a file name: the image bytes go
// through an OutputFile, whose every write is checked.
#pragma once

#include <string>
#include <vector>

#include "output_file.hpp"

namespace kestrel::cli {

// One line of a panel (with markers at its points where asked).
struct Series {
    std::string label;
    std::vector<double> x, y;
    int colour = -1; // index of a line colour; -1: by the position in the panel
};

// A graph of lines in one frame. Logarithmic axes drop the points that are
// not positive; non-finite points are dropped always.
struct Panel {
    std::vector<Series> series;
    std::string x_label, y_label;
    bool log_x = false, log_y = false;
    bool equal_aspect = false; // one unit is as long on both axes (orbits)
    bool markers = false;      // a symbol at every point
    bool mark_start = false;   // a symbol at the first point of each line
    bool pad_x = false;        // a margin around the x range (which else fits the data)
};

// A colour map of z over a regular grid: z[i * y.size() + j] at (x[i], y[j]).
struct ColourMap {
    std::vector<double> x, y, z;
    std::string x_label, y_label, z_label;
};

// Panels stacked from the top, sharing the x axis, or colour maps stacked
// likewise.
struct Figure {
    std::string title;
    std::vector<Panel> panels;
    std::vector<ColourMap> maps;
};

// Throws UsageError naming what is missing when PLplot cannot draw for the
// command (its cairo driver is not installed). PLplot is never asked to
// choose a device itself, which would prompt on the terminal.
void check_plot_driver();

// Draws the figure and writes it, as PNG or SVG by the extension of the
// output's name, then commits the output. Throws WriteError.
void draw_figure(OutputFile& out, const Figure& figure);

} // namespace kestrel::cli
