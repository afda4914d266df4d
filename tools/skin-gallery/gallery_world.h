// The skin gallery's world: a temporary state folder holding the program
// folder with the default skin drawn into its Skin\, the program at its
// installed path, its settings and resources loaded, GDI+ started.
#pragma once
#include <string>

namespace skin_gallery {

class GalleryWorld {
 public:
  GalleryWorld() = default;
  ~GalleryWorld();
  GalleryWorld(const GalleryWorld&) = delete;
  GalleryWorld& operator=(const GalleryWorld&) = delete;
  // False with a reason when the skin cannot be written.
  bool Prepare(std::string* error);

 private:
  bool stateFolder_ = false;
  unsigned long long gdiplusToken_ = 0;
};

}  // namespace skin_gallery
