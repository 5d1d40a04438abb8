// Turns a PNG picture into a one-page PDF that groff's PDF device can place in the manual.
// The PDF is written plainly (no comments, no object streams), which that device's reader needs.
// Usage: picture_pdf IN.png OUT.pdf
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Picture {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgb;
};

bool ReadPng(const char* path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  image.format = PNG_FORMAT_RGB;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  // Transparent pixels come out on white, as on the page.
  png_color white{255, 255, 255};
  const bool read = png_image_finish_read(&image, &white, picture.rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return read;
}

// Rows as PNG predictor rows with the Paeth filter, which the PDF's FlateDecode undoes: the
// pixels compress about as well as in the PNG.
std::vector<unsigned char> PaethRows(const Picture& picture) {
  const size_t stride = size_t(picture.width) * 3;
  std::vector<unsigned char> rows;
  rows.reserve((stride + 1) * picture.height);
  for (size_t y = 0; y < picture.height; ++y) {
    rows.push_back(4);
    const unsigned char* row = picture.rgb.data() + y * stride;
    const unsigned char* up = y > 0 ? row - stride : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= 3 ? row[i - 3] : 0;
      const int b = up ? up[i] : 0;
      const int c = (up && i >= 3) ? up[i - 3] : 0;
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      rows.push_back(static_cast<unsigned char>(row[i] - predicted));
    }
  }
  return rows;
}

bool Deflate(const std::vector<unsigned char>& in, std::string& out) {
  uLongf size = compressBound(in.size());
  out.resize(size);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, in.data(), in.size(), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  out.resize(size);
  return true;
}

// One page the size of the picture in points, showing it as an image.
std::string PdfOf(const Picture& picture, const std::string& pixels) {
  const std::string content = "q " + std::to_string(picture.width) + " 0 0 " + std::to_string(picture.height) +
                              " 0 0 cm /Im0 Do Q\n";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(picture.width) + " " +
          std::to_string(picture.height) + "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(picture.width) + " /Height " +
          std::to_string(picture.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns " +
          std::to_string(picture.width) + " >> /Length " +
          std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: picture_pdf IN.png OUT.pdf\n";
    return 2;
  }
  Picture picture;
  if (!ReadPng(argv[1], picture)) {
    std::cerr << argv[1] << ": not a readable PNG\n";
    return 1;
  }
  std::string pixels;
  if (!Deflate(PaethRows(picture), pixels)) {
    std::cerr << argv[1] << ": cannot compress the pixels\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << PdfOf(picture, pixels);
  if (!out.flush()) {
    std::cerr << argv[2] << ": cannot write\n";
    return 1;
  }
  return 0;
}
