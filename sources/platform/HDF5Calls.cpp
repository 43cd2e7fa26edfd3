// HDF5's calls, bound on first use: the engine does not link HDF5 (which
// brings libcurl with its TLS, Kerberos, LDAP and SSH libraries, some thirty
// shared libraries to load and relocate before main in every process); it
// loads it the first time an Imaris or TCF file is read. Each call the
// engine makes is defined here with HDF5's own declaration and forwards to
// the library's function; the definitions are hidden (HDF5's headers mark
// its declarations as exported, so each definition says so itself), so
// nothing outside the engine, HDF5 least, binds to them. A new call the
// engine makes fails to link until it is added here.
//
// HDF5's predefined types are variables the library sets in H5open, and its
// headers read them only after calling H5open (H5T_NATIVE_UINT8 is
// "(H5open(), H5T_NATIVE_UINT8_g)"): the engine's own copies are filled from
// the library's in the H5open here, so they hold the library's values
// whenever they are read.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <hdf5.h>

#define VELMORA_HDF5_HIDDEN __attribute__((visibility("hidden")))

namespace {

// The library the engine was built against, by its file name in the
// system's library path, as the loader would have found it at start-up. A
// library or symbol that is not there ends the process as a missing library
// at start-up would, naming it.
void* HDF5Symbol(const char* name) {
  static void* const handle = [] {
    void* loaded = ::dlopen(VELMORA_HDF5_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
      const char* why = ::dlerror();
      std::fprintf(stderr, "velmora: cannot load %s: %s\n", VELMORA_HDF5_SONAME, why ? why : "");
      std::_Exit(127);
    }
    return loaded;
  }();
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "velmora: %s lacks %s\n", VELMORA_HDF5_SONAME, name);
    std::_Exit(127);
  }
  return symbol;
}

hid_t HDF5Global(const char* name) { return *static_cast<const hid_t*>(HDF5Symbol(name)); }

}  // namespace

// Bound once per function (the lookup is thread-safe as a local static).
#define VELMORA_HDF5_BIND(name) \
  static const auto real = reinterpret_cast<decltype(&name)>(HDF5Symbol(#name))

extern "C" {

VELMORA_HDF5_HIDDEN hid_t H5T_NATIVE_INT8_g = H5I_INVALID_HID;
VELMORA_HDF5_HIDDEN hid_t H5T_NATIVE_UINT8_g = H5I_INVALID_HID;
VELMORA_HDF5_HIDDEN hid_t H5T_NATIVE_INT16_g = H5I_INVALID_HID;
VELMORA_HDF5_HIDDEN hid_t H5T_NATIVE_UINT16_g = H5I_INVALID_HID;
VELMORA_HDF5_HIDDEN hid_t H5T_NATIVE_INT32_g = H5I_INVALID_HID;
VELMORA_HDF5_HIDDEN hid_t H5T_NATIVE_UINT32_g = H5I_INVALID_HID;
VELMORA_HDF5_HIDDEN hid_t H5T_NATIVE_INT64_g = H5I_INVALID_HID;
VELMORA_HDF5_HIDDEN hid_t H5T_NATIVE_FLOAT_g = H5I_INVALID_HID;
VELMORA_HDF5_HIDDEN hid_t H5T_C_S1_g = H5I_INVALID_HID;

VELMORA_HDF5_HIDDEN herr_t H5open(void) {
  VELMORA_HDF5_BIND(H5open);
  const herr_t status = real();
  // Once the library is open its predefined types keep their ids.
  static const bool copied = [] {
    H5T_NATIVE_INT8_g = HDF5Global("H5T_NATIVE_INT8_g");
    H5T_NATIVE_UINT8_g = HDF5Global("H5T_NATIVE_UINT8_g");
    H5T_NATIVE_INT16_g = HDF5Global("H5T_NATIVE_INT16_g");
    H5T_NATIVE_UINT16_g = HDF5Global("H5T_NATIVE_UINT16_g");
    H5T_NATIVE_INT32_g = HDF5Global("H5T_NATIVE_INT32_g");
    H5T_NATIVE_UINT32_g = HDF5Global("H5T_NATIVE_UINT32_g");
    H5T_NATIVE_INT64_g = HDF5Global("H5T_NATIVE_INT64_g");
    H5T_NATIVE_FLOAT_g = HDF5Global("H5T_NATIVE_FLOAT_g");
    H5T_C_S1_g = HDF5Global("H5T_C_S1_g");
    return true;
  }();
  (void)copied;
  return status;
}

VELMORA_HDF5_HIDDEN herr_t H5Aclose(hid_t attr_id) {
  VELMORA_HDF5_BIND(H5Aclose);
  return real(attr_id);
}
VELMORA_HDF5_HIDDEN htri_t H5Aexists(hid_t obj_id, const char *attr_name) {
  VELMORA_HDF5_BIND(H5Aexists);
  return real(obj_id, attr_name);
}
VELMORA_HDF5_HIDDEN hid_t H5Aget_space(hid_t attr_id) {
  VELMORA_HDF5_BIND(H5Aget_space);
  return real(attr_id);
}
VELMORA_HDF5_HIDDEN hid_t H5Aget_type(hid_t attr_id) {
  VELMORA_HDF5_BIND(H5Aget_type);
  return real(attr_id);
}
VELMORA_HDF5_HIDDEN hid_t H5Aopen(hid_t obj_id, const char *attr_name, hid_t aapl_id) {
  VELMORA_HDF5_BIND(H5Aopen);
  return real(obj_id, attr_name, aapl_id);
}
VELMORA_HDF5_HIDDEN herr_t H5Aread(hid_t attr_id, hid_t type_id, void *buf) {
  VELMORA_HDF5_BIND(H5Aread);
  return real(attr_id, type_id, buf);
}
VELMORA_HDF5_HIDDEN herr_t H5Dclose(hid_t dset_id) {
  VELMORA_HDF5_BIND(H5Dclose);
  return real(dset_id);
}
VELMORA_HDF5_HIDDEN hid_t H5Dget_space(hid_t dset_id) {
  VELMORA_HDF5_BIND(H5Dget_space);
  return real(dset_id);
}
VELMORA_HDF5_HIDDEN hid_t H5Dget_type(hid_t dset_id) {
  VELMORA_HDF5_BIND(H5Dget_type);
  return real(dset_id);
}
VELMORA_HDF5_HIDDEN hid_t H5Dopen2(hid_t loc_id, const char *name, hid_t dapl_id) {
  VELMORA_HDF5_BIND(H5Dopen2);
  return real(loc_id, name, dapl_id);
}
VELMORA_HDF5_HIDDEN herr_t H5Dread(hid_t dset_id, hid_t mem_type_id, hid_t mem_space_id, hid_t file_space_id, hid_t dxpl_id, void *buf) {
  VELMORA_HDF5_BIND(H5Dread);
  return real(dset_id, mem_type_id, mem_space_id, file_space_id, dxpl_id, buf);
}
VELMORA_HDF5_HIDDEN herr_t H5Dvlen_reclaim(hid_t type_id, hid_t space_id, hid_t dxpl_id, void *buf) {
  VELMORA_HDF5_BIND(H5Dvlen_reclaim);
  return real(type_id, space_id, dxpl_id, buf);
}
VELMORA_HDF5_HIDDEN herr_t H5Eset_auto2(hid_t estack_id, H5E_auto2_t func, void *client_data) {
  VELMORA_HDF5_BIND(H5Eset_auto2);
  return real(estack_id, func, client_data);
}
VELMORA_HDF5_HIDDEN herr_t H5Fclose(hid_t file_id) {
  VELMORA_HDF5_BIND(H5Fclose);
  return real(file_id);
}
VELMORA_HDF5_HIDDEN htri_t H5Fis_hdf5(const char *filename) {
  VELMORA_HDF5_BIND(H5Fis_hdf5);
  return real(filename);
}
VELMORA_HDF5_HIDDEN hid_t H5Fopen(const char *filename, unsigned flags, hid_t fapl_id) {
  VELMORA_HDF5_BIND(H5Fopen);
  return real(filename, flags, fapl_id);
}
VELMORA_HDF5_HIDDEN herr_t H5Gclose(hid_t group_id) {
  VELMORA_HDF5_BIND(H5Gclose);
  return real(group_id);
}
VELMORA_HDF5_HIDDEN hid_t H5Gopen2(hid_t loc_id, const char *name, hid_t gapl_id) {
  VELMORA_HDF5_BIND(H5Gopen2);
  return real(loc_id, name, gapl_id);
}
VELMORA_HDF5_HIDDEN int H5Idec_ref(hid_t id) {
  VELMORA_HDF5_BIND(H5Idec_ref);
  return real(id);
}
VELMORA_HDF5_HIDDEN H5I_type_t H5Iget_type(hid_t id) {
  VELMORA_HDF5_BIND(H5Iget_type);
  return real(id);
}
VELMORA_HDF5_HIDDEN htri_t H5Lexists(hid_t loc_id, const char *name, hid_t lapl_id) {
  VELMORA_HDF5_BIND(H5Lexists);
  return real(loc_id, name, lapl_id);
}
VELMORA_HDF5_HIDDEN herr_t H5Sclose(hid_t space_id) {
  VELMORA_HDF5_BIND(H5Sclose);
  return real(space_id);
}
VELMORA_HDF5_HIDDEN hid_t H5Screate_simple(int rank, const hsize_t dims[], const hsize_t maxdims[]) {
  VELMORA_HDF5_BIND(H5Screate_simple);
  return real(rank, dims, maxdims);
}
VELMORA_HDF5_HIDDEN int H5Sget_simple_extent_dims(hid_t space_id, hsize_t dims[], hsize_t maxdims[]) {
  VELMORA_HDF5_BIND(H5Sget_simple_extent_dims);
  return real(space_id, dims, maxdims);
}
VELMORA_HDF5_HIDDEN int H5Sget_simple_extent_ndims(hid_t space_id) {
  VELMORA_HDF5_BIND(H5Sget_simple_extent_ndims);
  return real(space_id);
}
VELMORA_HDF5_HIDDEN hssize_t H5Sget_simple_extent_npoints(hid_t space_id) {
  VELMORA_HDF5_BIND(H5Sget_simple_extent_npoints);
  return real(space_id);
}
VELMORA_HDF5_HIDDEN herr_t H5Sselect_hyperslab(hid_t space_id, H5S_seloper_t op, const hsize_t start[], const hsize_t stride[], const hsize_t count[], const hsize_t block[]) {
  VELMORA_HDF5_BIND(H5Sselect_hyperslab);
  return real(space_id, op, start, stride, count, block);
}
VELMORA_HDF5_HIDDEN herr_t H5Tclose(hid_t type_id) {
  VELMORA_HDF5_BIND(H5Tclose);
  return real(type_id);
}
VELMORA_HDF5_HIDDEN hid_t H5Tcopy(hid_t type_id) {
  VELMORA_HDF5_BIND(H5Tcopy);
  return real(type_id);
}
VELMORA_HDF5_HIDDEN H5T_class_t H5Tget_class(hid_t type_id) {
  VELMORA_HDF5_BIND(H5Tget_class);
  return real(type_id);
}
VELMORA_HDF5_HIDDEN H5T_sign_t H5Tget_sign(hid_t type_id) {
  VELMORA_HDF5_BIND(H5Tget_sign);
  return real(type_id);
}
VELMORA_HDF5_HIDDEN size_t H5Tget_size(hid_t type_id) {
  VELMORA_HDF5_BIND(H5Tget_size);
  return real(type_id);
}
VELMORA_HDF5_HIDDEN htri_t H5Tis_variable_str(hid_t type_id) {
  VELMORA_HDF5_BIND(H5Tis_variable_str);
  return real(type_id);
}
VELMORA_HDF5_HIDDEN herr_t H5Tset_size(hid_t type_id, size_t size) {
  VELMORA_HDF5_BIND(H5Tset_size);
  return real(type_id, size);
}
VELMORA_HDF5_HIDDEN herr_t H5Tset_strpad(hid_t type_id, H5T_str_t strpad) {
  VELMORA_HDF5_BIND(H5Tset_strpad);
  return real(type_id, strpad);
}
VELMORA_HDF5_HIDDEN herr_t H5check_version(unsigned majnum, unsigned minnum, unsigned relnum) {
  VELMORA_HDF5_BIND(H5check_version);
  return real(majnum, minnum, relnum);
}
VELMORA_HDF5_HIDDEN herr_t H5is_library_threadsafe(hbool_t *is_ts) {
  VELMORA_HDF5_BIND(H5is_library_threadsafe);
  return real(is_ts);
}

}  // extern "C"
