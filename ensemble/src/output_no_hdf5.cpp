// A build without the HDF5 library: format_of refuses .h5 files, so the
// writer is never reached.
#include "kestrel/ensemble/output.hpp"

namespace kestrel::ensemble {

bool hdf5_available() { return false; }

namespace detail {

void write_hdf5(const std::string&, const std::string& name, const Description&,
                std::span<const Member>, std::span<const MemberResult>) {
    throw OutputError("cannot write '" + name + "': this build has no HDF5 library");
}

} // namespace detail

} // namespace kestrel::ensemble
