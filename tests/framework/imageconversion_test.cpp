// The one conversion of pixel buffers into images: every pixel to its
// RGB32 colour, a part clipped to the picture, the same bytes read while a
// pass draws, and nothing made of a buffer of the wrong size.
#include "framework/imageconversion.h"

#include <QTest>

namespace {

// A buffer whose every entry is different, with a top byte that must not
// show.
PixelBuffer Pattern(int width, int height) {
  PixelBuffer pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<Colorref>((i * 2654435761u) & 0x00FFFFFFu) | (i % 2 ? 0xFF000000u : 0);
  }
  return pixels;
}

// The colour of (x, y) as QImage has it, from the channels one by one.
QRgb Expected(const PixelBuffer& pixels, int width, int x, int y) {
  const Colorref c = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)];
  return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
              static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace

class ImageConversionTest : public QObject {
  Q_OBJECT

 private slots:
  void partsAreClippedAndConvertedPixelForPixel() {
    const int w = 13;  // not a multiple of the four converted at once
    const int h = 7;
    const PixelBuffer pixels = Pattern(w, h);
    struct Case {
      QRect part;
      QRect converted;
    };
    const Case cases[] = {
        {QRect(0, 0, w, h), QRect(0, 0, w, h)},
        {QRect(3, 2, 6, 4), QRect(3, 2, 6, 4)},
        {QRect(-5, -5, 9, 8), QRect(0, 0, 4, 3)},  // clipped at the top left
        {QRect(10, 5, 20, 20), QRect(10, 5, 3, 2)},
        {QRect(w, 0, 4, 4), QRect()},  // beside the picture
    };
    for (const PixelSource source : {PixelSource::Still, PixelSource::BeingDrawn}) {
      for (const Case& c : cases) {
        QImage target;
        const QRect done = PixelsToImage(pixels, w, h, c.part, target, source);
        QCOMPARE(done, c.converted);
        if (done.isEmpty()) continue;
        QCOMPARE(target.format(), QImage::Format_RGB32);
        for (int y = 0; y < done.height(); ++y)
          for (int x = 0; x < done.width(); ++x)
            QCOMPARE(target.pixel(x, y), Expected(pixels, w, done.left() + x, done.top() + y));
      }
    }
  }

  // A smaller part after a larger one reuses the image; it never shrinks.
  void theTargetOnlyGrows() {
    const PixelBuffer pixels = Pattern(20, 10);
    QImage target;
    PixelsToImage(pixels, 20, 10, QRect(0, 0, 20, 10), target);
    const uchar* bits = target.constBits();
    PixelsToImage(pixels, 20, 10, QRect(2, 2, 3, 3), target);
    QCOMPARE(target.size(), QSize(20, 10));
    QCOMPARE(target.constBits(), bits);
    QCOMPARE(target.pixel(0, 0), Expected(pixels, 20, 2, 2));
  }

  void wholePicturesAreImagesOfTheirOwn() {
    const PixelBuffer pixels = Pattern(9, 5);
    const QImage image = PictureToImage(pixels, 9, 5);
    QCOMPARE(image.size(), QSize(9, 5));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) QCOMPARE(image.pixel(x, y), Expected(pixels, 9, x, y));
    // A buffer of another size, or no picture, makes nothing.
    QVERIFY(PictureToImage(pixels, 9, 6).isNull());
    QVERIFY(PictureToImage(pixels, 0, 5).isNull());
    QImage target;
    QVERIFY(PixelsToImage(pixels, 10, 5, QRect(0, 0, 10, 5), target).isEmpty());
  }
};

QTEST_MAIN(ImageConversionTest)
#include "imageconversion_test.moc"
