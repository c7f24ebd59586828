// The HDF5 file through the library's C API (the layout is in output.hpp).
#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/ensemble/output.hpp"

namespace kestrel::ensemble {

bool hdf5_available() { return true; }

namespace detail {

namespace {

// An HDF5 identifier closed by its own function when it goes.
class Handle {
public:
    // A negative identifier, HDF5's sign of failure, is accepted and not closed, so callers
    // construct first and test valid() afterwards.
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~Handle() {
        if (id_ >= 0) close_(id_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator hid_t() const { return id_; }
    bool valid() const { return id_ >= 0; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

// The innermost entry of HDF5's error stack, for messages.
herr_t first_error(unsigned n, const H5E_error2_t* e, void* out) {
    if (n == 0 && e->desc != nullptr) *static_cast<std::string*>(out) = e->desc;
    return 0;
}

// Owns the output file and turns a failed HDF5 step into an OutputError. write_hdf5 creates one,
// writes through it and calls close(); if something throws before that, the destructor closes the
// file.
class File {
public:
    File(const std::string& path, const std::string& name) : name_(name) {
        // Errors are reported by the exceptions below, not printed.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        const Handle fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
        check(fcpl.valid() && H5Pset_obj_track_times(fcpl, 0) >= 0, "set up");
        id_ = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
        check(id_ >= 0, "create");
    }
    ~File() {
        // Reached with an open identifier only when close() was not called; the result is dropped
        // because a destructor must not throw.
        if (id_ >= 0) H5Fclose(id_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    void close() {
        const hid_t id = id_;
        // Cleared before the check, so that when a failed close throws, the destructor does not
        // close the same identifier again.
        id_ = -1;
        check(H5Fclose(id) >= 0, "close");
    }

    void check(bool ok, const char* action) const {
        if (ok) return;
        std::string reason = "HDF5 error";
        H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, first_error, &reason);
        throw OutputError(std::string("cannot ") + action + " the HDF5 file '" + name_ + "': " + reason);
    }

    // A dataset of `dims` elements of `file_type`, from `data` in
    // `memory_type`; no creation or modification times are kept.
    hid_t dataset(const char* path, std::vector<hsize_t> dims, hid_t file_type, hid_t memory_type,
                  const void* data) {
        // The rank is the number of dims: {3, 2, 4} makes a 3 x 2 x 4 dataset whose last index
        // runs fastest in data.
        const Handle space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
        const Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        check(space.valid() && dcpl.valid() && H5Pset_obj_track_times(dcpl, 0) >= 0, "set up");
        const hid_t set = H5Dcreate2(id_, path, file_type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        check(set >= 0, "create a dataset in");
        bool empty = false;
        for (const hsize_t d : dims) empty = empty || d == 0;
        // A dataset with a zero dimension, such as the states of a run with no members, is created
        // with its shape but not written, since there are no elements and data may be null.
        if (!empty && H5Dwrite(set, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) {
            H5Dclose(set);
            check(false, "write");
        }
        return set;
    }

    // data must hold as many values as the product of dims, since HDF5 reads that many from the
    // pointer without knowing the vector's size. The file holds little-endian doubles whatever the
    // machine's byte order; HDF5 converts from the native form.
    void doubles(const char* path, std::vector<hsize_t> dims, const std::vector<double>& data,
                 const std::vector<std::string>* columns = nullptr) {
        const Handle set(dataset(path, std::move(dims), H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, data.data()), H5Dclose);
        if (columns != nullptr) strings_attribute(set, "columns", *columns);
    }

    // HDF5 takes a variable-length string as a char pointer, so the write gets an array of
    // pointers into values.
    void strings(const char* path, const std::vector<std::string>& values) {
        const std::vector<const char*> pointers = c_strings(values);
        const Handle type(string_type(), H5Tclose);
        const Handle set(dataset(path, {values.size()}, type, type, pointers.data()), H5Dclose);
    }

    hid_t root() const { return id_; }

    void strings_attribute(hid_t object, const char* name, const std::vector<std::string>& values) {
        const std::vector<const char*> pointers = c_strings(values);
        const Handle type(string_type(), H5Tclose);
        const hsize_t count = values.size();
        const Handle space(H5Screate_simple(1, &count, nullptr), H5Sclose);
        const Handle attribute(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        check(attribute.valid(), "create an attribute in");
        if (count > 0) check(H5Awrite(attribute, type, pointers.data()) >= 0, "write");
    }

    void string_attribute(hid_t object, const char* name, const std::string& value) {
        // HDF5 expects the address of the element, and the element is itself a pointer, hence
        // &pointer below. The text ends at its first null character.
        const char* pointer = value.c_str();
        const Handle type(string_type(), H5Tclose);
        const Handle space(H5Screate(H5S_SCALAR), H5Sclose);
        const Handle attribute(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        check(attribute.valid() && H5Awrite(attribute, type, &pointer) >= 0, "write an attribute in");
    }

private:
    // The pointers stay valid only while the strings in values exist unchanged, so a caller must
    // use them before values goes.
    static std::vector<const char*> c_strings(const std::vector<std::string>& values) {
        std::vector<const char*> pointers;
        pointers.reserve(values.size());
        for (const std::string& s : values) pointers.push_back(s.c_str());
        return pointers;
    }

    // Variable-length UTF-8 strings, as h5py, MATLAB and Julia read them.
    hid_t string_type() const {
        const hid_t type = H5Tcopy(H5T_C_S1);
        check(type >= 0 && H5Tset_size(type, H5T_VARIABLE) >= 0 && H5Tset_cset(type, H5T_CSET_UTF8) >= 0,
              "set up");
        return type;
    }

    // A reference, so the string given to the constructor must outlive the File.
    const std::string& name_;
    hid_t id_ = -1;
};

} // namespace

// Lays the members' results out in flat row-major arrays, then creates the file and writes them.
// results must have at least as many entries as members, and results[k] belongs to members[k].
void write_hdf5(const std::string& path, const std::string& name, const Description& d,
                std::span<const Member> members, std::span<const MemberResult> results) {
    const std::size_t m = members.size(), t = d.times.size(), n = d.variables.size(),
                      p = d.parameters.size(), v = d.varied.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Filled with NaN, so a member without values of the expected size keeps a row of NaN and the
    // rows after it stay in place.
    std::vector<double> states(m * t * n, nan), final_t(m, nan), final_state(m * n, nan);
    std::vector<double> parameters(m * p, nan), initial(m * n, nan);
    std::vector<std::int32_t> status(m);
    std::vector<std::string> reasons(m), messages(m);
    const std::span<const StatisticsColumn> columns = statistics_columns();
    std::vector<std::int64_t> statistics(m * columns.size());
    for (std::size_t k = 0; k < m; ++k) {
        const MemberResult& r = results[k];
        // Member k starts at k * t * n: with t = 2 and n = 3, member 1 fills elements 6 to 11.
        if (r.states.size() == t * n) std::copy(r.states.begin(), r.states.end(), states.begin() + k * t * n);
        final_t[k] = r.t;
        if (r.final_state.size() == n) std::copy(r.final_state.begin(), r.final_state.end(), final_state.begin() + k * n);
        if (members[k].parameters.size() == p) {
            std::copy(members[k].parameters.begin(), members[k].parameters.end(), parameters.begin() + k * p);
        }
        if (members[k].initial.size() == n) {
            std::copy(members[k].initial.begin(), members[k].initial.end(), initial.begin() + k * n);
        }
        status[k] = static_cast<std::int32_t>(r.status);
        if (r.reason) reasons[k] = host::reason_name(*r.reason);
        messages[k] = r.message;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            statistics[k * columns.size() + c] = r.statistics.*columns[c].field;
        }
    }
    std::vector<std::string> input_columns, statistics_names;
    for (const std::string& name_of_input : d.varied) input_columns.push_back(input_column(d, name_of_input));
    for (const StatisticsColumn& c : columns) statistics_names.emplace_back(c.name);
    std::vector<std::string> status_names;
    // The status dataset holds numbers; this list, stored as its names attribute, gives the text
    // for number s at position s.
    for (int s = 0; s < status_count; ++s) status_names.emplace_back(status_name(static_cast<Status>(s)));

    // Created only after the arrays are complete, so an allocation failure above leaves an
    // existing file as it was.
    File f(path, name);
    f.string_attribute(f.root(), "model", d.model);
    for (const auto& [key, value] : d.attributes) f.string_attribute(f.root(), key.c_str(), value);
    f.doubles("times", {t}, d.times);
    f.doubles("states", {m, t, n}, states, &d.variables);
    f.doubles("final_t", {m}, final_t);
    f.doubles("final_state", {m, n}, final_state, &d.variables);
    {
        // The block closes the dataset before f.close(): HDF5 keeps a file open while an object in
        // it is open.
        const Handle set(f.dataset("status", {m}, H5T_STD_I32LE, H5T_NATIVE_INT32, status.data()), H5Dclose);
        f.strings_attribute(set, "names", status_names);
    }
    f.strings("reason", reasons);
    f.strings("message", messages);
    f.doubles("parameters", {m, p}, parameters, &d.parameters);
    f.doubles("initial", {m, n}, initial, &d.variables);
    f.doubles("inputs", {m, v}, d.varied_values, &input_columns);
    {
        const Handle set(f.dataset("statistics", {m, columns.size()}, H5T_STD_I64LE, H5T_NATIVE_INT64,
                                   statistics.data()),
                         H5Dclose);
        f.strings_attribute(set, "columns", statistics_names);
    }
    // Closed explicitly because the destructor would hide a failure, such as buffered data that
    // cannot be written out.
    f.close();
}

} // namespace detail

} // namespace kestrel::ensemble
