// The shared library's own translation unit: the entry points live in the
// interface area, which is linked in whole; this file only anchors the target.
namespace rz_library_anchor {}
