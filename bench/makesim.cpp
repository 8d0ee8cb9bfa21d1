// Synthetic data for the benchmarks.
//
//   makesim content ROOT TEXTURE_MB IMAGE_MB OBJECT_MB
//     A simulator folder: compressible BMP-like textures, incompressible
//     JPEG-like images, large 3D Studio-like objects that name some of the
//     textures in texture-map chunks, an environment naming the images, and
//     tracks/bench.qvtrack naming it all (car textures, objects, terrain,
//     environment). Prints the track's path.
//
//   makesim large ROOT MB
//     A simulator folder whose track needs three files of MB MiB each: a
//     smooth texture, random bytes and nearly all zeros, for measuring what
//     each command holds in memory. Prints the track's path.
//
//   makesim small ROOT OBJECTS [SHAPE]
//     A simulator folder of many small files: OBJECTS small objects, each
//     naming its own texture beside it, and tracks/small.qvtrack naming every
//     object. Prints the track's path. SHAPE says how they lie:
//       tens    objects of about 4 KB and textures of 8 KB, ten to a folder
//               (the default)
//       flat    the same, all in one folder
//       deep    the same, ten to a folder six folders deep
//       sizes   ten to a folder, objects and textures of 1 KB to 64 KB (as
//               many of each size band: a few large ones, many small ones)
//       chunks  ten to a folder, each object of about 8 KB naming its texture
//               from 40 materials among other chunks
//
//   makesim store RESOURCES ROOT PACKAGES ENTRIES
//     A resource folder whose registry holds PACKAGES installed packages of
//     ENTRIES files each, written through the registry's own interface (the
//     packages' copies and files are not made).
//
//   makesim installed RESOURCES ROOT PACKAGES ENTRIES BYTES
//     The same, with every file written below ROOT (BYTES random bytes each)
//     and recorded as an install records it: size, modification time, inode
//     and hash. For timing qvpack check.
//
// The bytes come from a fixed-seed generator, so every run writes the same.

#include "contenthash.h"
#include "packagewriter.h"
#include "registrydatabase.h"
#include "registrytransaction.h"
#include "trackwriter.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace {

constexpr qint64 kMegabyte = 1024 * 1024;
constexpr qint64 kTextureBytes = 512 * 1024;
constexpr qint64 kImageBytes = 1024 * 1024;
constexpr qint64 kObjectBytes = 2 * 1024 * 1024;
constexpr int kObjectsPerFolder = 10;

class Random
{
public:
    explicit Random(quint64 seed) : m_state(seed) {}
    quint64 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    QByteArray bytes(qint64 count)
    {
        QByteArray out(count, Qt::Uninitialized);
        qint64 i = 0;
        for (; i + 8 <= count; i += 8) {
            const quint64 value = next();
            std::memcpy(out.data() + i, &value, 8);
        }
        for (; i < count; ++i)
            out[i] = char(next());
        return out;
    }

private:
    quint64 m_state;
};

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "makesim: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A 24-bit BMP of smooth gradients with a little noise: compresses a few times over.
QByteArray texture(Random &random, int index)
{
    const int width = 512;
    const int height = int(kTextureBytes / (width * 3));
    QByteArray out = "BM" + littleEndian(quint32(54 + width * height * 3), 4) + littleEndian(0, 4)
                     + littleEndian(54, 4) + littleEndian(40, 4) + littleEndian(quint32(width), 4)
                     + littleEndian(quint32(height), 4) + littleEndian(1, 2) + littleEndian(24, 2)
                     + QByteArray(24, '\0');
    out.reserve(out.size() + width * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Runs of a few equal pixels with the odd speck, as in painted textures.
            const int cell = x / 4;
            const int speck = (random.next() & 15) == 0 ? 3 : 0;
            out.append(char((cell * 2 + index * 7) & 0xFF));
            out.append(char((y + cell) & 0xFF));
            out.append(char(int(128 + 100 * std::sin((cell + y / 8 + index) / 10.0)) + speck));
        }
    }
    return out;
}

// Stands for an already compressed picture: random bytes behind a JPEG marker.
QByteArray image(Random &random)
{
    QByteArray out = random.bytes(kImageBytes);
    std::memcpy(out.data(), "\xFF\xD8\xFF\xE0", 4);
    return out;
}

// A mesh file: one material per texture name, then vertex lists of a wavy
// surface (floats, as real meshes hold) up to about the wanted size.
QByteArray object(Random &random, const QList<QByteArray> &textureNames, qint64 wanted)
{
    QByteArray editor;
    for (int i = 0; i < textureNames.size(); ++i) {
        const QByteArray name = "material" + QByteArray::number(i) + '\0';
        editor += ThreeDs::chunk(0xAFFF, ThreeDs::chunk(0xA000, name)
                                         + ThreeDs::chunk(0xA200, ThreeDs::textureNameChunk(textureNames.at(i))));
    }
    int block = 0;
    while (editor.size() < wanted - 64) {
        const quint16 count = quint16(std::min<qint64>(65535, (wanted - editor.size()) / 12));
        if (count == 0)
            break;
        QByteArray vertices = littleEndian(count, 2);
        vertices.reserve(2 + count * 12);
        for (int v = 0; v < count; ++v) {
            const float x = float(v % 256);
            const float y = float(v / 256 + block * 256);
            const float z = float(10 * std::sin(x / 17.0) * std::cos(y / 23.0)) + float(random.next() % 100) / 1000.0f;
            for (float value : { x, y, z }) {
                quint32 bits;
                std::memcpy(&bits, &value, 4);
                vertices += littleEndian(bits, 4);
            }
        }
        const QByteArray name = "mesh" + QByteArray::number(block++) + '\0';
        editor += ThreeDs::chunk(0x4000, name + ThreeDs::chunk(0x4100, ThreeDs::chunk(0x4110, vertices)));
    }
    return ThreeDs::chunk(0x4D4D, ThreeDs::chunk(0x0002, littleEndian(3, 4)) + ThreeDs::chunk(0x3D3D, editor));
}

int content(const QString &root, qint64 textureMb, qint64 imageMb, qint64 objectMb)
{
    Random random(0x5eed1234abcdULL);
    const int textures = int(textureMb * kMegabyte / kTextureBytes);
    const int images = int(imageMb * kMegabyte / kImageBytes);
    const int objects = int(std::max<qint64>(1, objectMb * kMegabyte / kObjectBytes));
    const qint64 objectBytes = objectMb * kMegabyte / objects;

    // Textures: three for the terrain, a few car textures, the rest named by objects.
    QList<QByteArray> terrain;
    QList<QByteArray> car;
    QVector<QList<QByteArray>> perObject(objects);
    auto objectFolder = [](int i) { return "set" + QByteArray::number(i / kObjectsPerFolder); };
    for (int t = 0; t < textures; ++t) {
        const QByteArray bytes = texture(random, t);
        const QByteArray name = "texture" + QByteArray::number(t) + ".bmp";
        if (terrain.size() < 3) {
            terrain << "teratextures/" + name;
            writeFile(root + "teratextures/" + name, bytes);
        } else if (car.size() < 4) {
            car << name;
            writeFile(root + "cartextures/" + name, bytes);
        } else {
            const int owner = t % objects;
            perObject[owner] << name;
            writeFile(root + "objects/" + objectFolder(owner) + "/" + name, bytes);
        }
    }
    while (terrain.size() < 3)
        terrain << QByteArray();

    QByteArray environment;
    for (int i = 0; i < images; ++i) {
        const QByteArray name = "image" + QByteArray::number(i) + ".jpg";
        writeFile(root + "environments/bench/" + name, image(random));
        environment += "layer" + QByteArray::number(i) + ".path=environments\\bench\\" + name + "\n";
    }
    writeFile(root + "environments/bench.env", environment);

    QList<QByteArray> objectNames;
    for (int i = 0; i < objects; ++i) {
        const QByteArray name = objectFolder(i) + "\\object" + QByteArray::number(i) + ".3ds";
        objectNames << name;
        writeFile(root + "objects/" + objectFolder(i) + "/object" + QByteArray::number(i) + ".3ds",
                  object(random, perObject.at(i), objectBytes));
    }

    const QString track = root + "tracks/bench.qvtrack";
    TrackWriter writer;
    writer.carTextures({ car.join(';') }).info("Benchmark track").sceneryObjects(objectNames)
        .terrain(terrain.at(0), terrain.at(1), terrain.at(2)).environment("bench.env");
    if (!writer.save(track)) {
        std::fprintf(stderr, "makesim: cannot write %s\n", qPrintable(track));
        return 1;
    }
    std::printf("%s\n", qPrintable(track));
    return 0;
}

// Writes size bytes to path, a piece at a time from piece(offset, bytes).
void writeLarge(const QString &path, qint64 size, const std::function<QByteArray(qint64, qint64)> &piece)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "makesim: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    constexpr qint64 kPiece = 4 * kMegabyte;
    for (qint64 at = 0; at < size; at += kPiece) {
        const QByteArray bytes = piece(at, std::min(kPiece, size - at));
        if (file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "makesim: cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
    }
}

int large(const QString &root, qint64 megabytes)
{
    Random random(0x1a26eULL);
    const qint64 size = megabytes * kMegabyte;
    // Rows of 512 pixels of smooth gradients with the odd speck, as texture() draws them.
    writeLarge(root + "teratextures/smooth.bmp", size, [&](qint64 at, qint64 count) {
        QByteArray out(count, Qt::Uninitialized);
        for (qint64 i = 0; i < count; ++i) {
            const qint64 pixel = (at + i) / 3;
            const int x = int(pixel % 512);
            const int y = int(pixel / 512);
            const int cell = x / 4;
            switch ((at + i) % 3) {
            case 0: out[i] = char((cell * 2) & 0xFF); break;
            case 1: out[i] = char((y + cell) & 0xFF); break;
            default:
                out[i] = char(int(128 + 100 * std::sin((cell + y / 8) / 10.0)) + ((random.next() & 15) == 0 ? 3 : 0));
            }
        }
        return out;
    });
    writeLarge(root + "teratextures/noise.bmp", size, [&](qint64, qint64 count) { return random.bytes(count); });
    writeLarge(root + "teratextures/zeros.bmp", size, [&](qint64, qint64 count) {
        QByteArray out(count, '\0');
        for (qint64 i = 0; i < count; i += 4096)
            out[i] = char(random.next());
        return out;
    });

    const QString track = root + "tracks/large.qvtrack";
    TrackWriter writer;
    writer.info("Large files").terrain("teratextures/smooth.bmp", "teratextures/noise.bmp", "teratextures/zeros.bmp");
    if (!writer.save(track)) {
        std::fprintf(stderr, "makesim: cannot write %s\n", qPrintable(track));
        return 1;
    }
    std::printf("%s\n", qPrintable(track));
    return 0;
}

// How makesim small lays out its files; see the top of the file.
struct SmallShape
{
    const char *name;
    std::function<QByteArray(int object)> folder; // below objects/, "/" separators
    bool sizesVary;   // objects and textures of 1 KB to 64 KB, else 4 KB and 8 KB
    int materials;    // materials naming the texture in each object
};

const SmallShape *smallShape(const QString &name)
{
    static const SmallShape shapes[] = {
        { "tens", [](int i) { return "small" + QByteArray::number(i / kObjectsPerFolder); }, false, 1 },
        { "flat", [](int) { return QByteArray("flat"); }, false, 1 },
        { "deep", [](int i) {
              const QByteArray leaf = QByteArray::number(i / kObjectsPerFolder);
              return "deep/a" + leaf.right(1) + "/b" + leaf.right(2) + "/c" + leaf.right(3) + "/d" + leaf
                     + "/e/f";
          }, false, 1 },
        { "sizes", [](int i) { return "sizes" + QByteArray::number(i / kObjectsPerFolder); }, true, 1 },
        { "chunks", [](int i) { return "chunks" + QByteArray::number(i / kObjectsPerFolder); }, false, 40 },
    };
    for (const SmallShape &shape : shapes) {
        if (name == QLatin1String(shape.name))
            return &shape;
    }
    return nullptr;
}

// A size from 1 KB to 64 KB, each of the six doublings between as likely.
qint64 variedSize(Random &random)
{
    return qint64(1024 * std::pow(2.0, double(random.next() % 6000) / 1000.0));
}

int small(const QString &root, int objects, const SmallShape &shape)
{
    Random random(0x5ca1ab1eULL);
    QList<QByteArray> objectNames;
    for (int i = 0; i < objects; ++i) {
        const QByteArray folder = shape.folder(i);
        const QByteArray name = "object" + QByteArray::number(i);
        const QByteArray textureName = name + ".bmp";
        // A small texture: a BMP header and a gradient with specks.
        QByteArray pixels(shape.sizesVary ? variedSize(random) : 8 * 1024, Qt::Uninitialized);
        for (int p = 0; p < pixels.size(); ++p)
            pixels[p] = char(((p / 12 + i) & 0xFF) + ((random.next() & 31) == 0 ? 5 : 0));
        writeFile(root + "objects/" + folder + "/" + textureName, "BM" + littleEndian(quint32(54 + pixels.size()), 4) + pixels);
        const qint64 objectBytes = shape.sizesVary ? variedSize(random) : shape.materials > 1 ? 8 * 1024 : 4 * 1024;
        writeFile(root + "objects/" + folder + "/" + name + ".3ds",
                  object(random, QList<QByteArray>(shape.materials, textureName), objectBytes));
        objectNames << QByteArray(folder).replace('/', '\\') + "\\" + name + ".3ds";
    }
    const QString track = root + "tracks/small.qvtrack";
    TrackWriter writer;
    writer.info("Many small files").sceneryObjects(objectNames);
    if (!writer.save(track)) {
        std::fprintf(stderr, "makesim: cannot write %s\n", qPrintable(track));
        return 1;
    }
    std::printf("%s\n", qPrintable(track));
    return 0;
}

// bytes < 0: only the records, of 64 bytes each; otherwise the files too.
int store(const QString &resources, const QString &root, int packages, int entries, qint64 bytes = -1)
{
    Random random(29);
    QDir().mkpath(root);
    QDir().mkpath(resources + "/Packages");
    RegistryTransaction transaction(resources);
    if (!transaction.opened().ok) {
        std::fprintf(stderr, "makesim: %s\n", qPrintable(transaction.opened().text()));
        return 1;
    }
    const OperationResult result = transaction.write([&](Registry::RegistryDatabase &db) {
        OperationResult written;
        const auto step = [&written](const OperationResult &next) {
            if (written.ok)
                written = next;
        };
        Registry::RootRecord folder;
        folder.path = QDir(root).absolutePath();
        folder.ownRecorded = true;
        step(db.setPreference("root", folder.path));
        step(db.setPreference("author", "Bench"));
        step(db.setPreference("first-run", "false"));
        step(db.addRoot(&folder));
        step(db.addOwnFiles(folder.id, { "quarvelosimulator.app" }));
        for (int p = 0; written.ok && p < packages; ++p) {
            Registry::PackageRecord package;
            package.fileName = QStringLiteral("package%1.qvpack").arg(p);
            package.title = QStringLiteral("Package %1").arg(p);
            package.author = "Bench";
            package.root = folder.id;
            package.at = 1700000000 + p;
            step(db.addPackage(&package));
            for (int e = 0; written.ok && e < entries; ++e) {
                Registry::FileRecord record;
                record.package = package.id;
                record.position = p + 1;
                record.kind = Registry::Kind::Wrote;
                const QByteArray content = bytes < 0 ? QByteArray(64, char(e)) : random.bytes(bytes);
                record.hash = Registry::contentHash(content);
                record.size = content.size();
                if (bytes >= 0) {
                    const QString path = QStringLiteral("%1/objects/package%2/file%3.bmp").arg(folder.path).arg(p).arg(e);
                    writeFile(path, content);
                    struct stat info;
                    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
                        record.inode = qint64(info.st_ino);
                        record.mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
                    }
                }
                Registry::Stack stack{ record };
                step(db.writeStack(folder.id, QStringLiteral("objects\\package%1\\file%2.bmp").arg(p).arg(e), &stack));
            }
        }
        return written;
    });
    if (!result.ok)
        std::fprintf(stderr, "makesim: %s\n", qPrintable(result.text()));
    return result.ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QFile::decodeName(argv[i]);
        return list;
    }();
    if (args.size() == 5 && args.at(0) == "content")
        return content(QDir(args.at(1)).absolutePath() + "/", args.at(2).toLongLong(), args.at(3).toLongLong(),
                       args.at(4).toLongLong());
    if (args.size() == 3 && args.at(0) == "large")
        return large(QDir(args.at(1)).absolutePath() + "/", args.at(2).toLongLong());
    if ((args.size() == 3 || args.size() == 4) && args.at(0) == "small"
        && smallShape(args.value(3, QStringLiteral("tens"))))
        return small(QDir(args.at(1)).absolutePath() + "/", args.at(2).toInt(),
                     *smallShape(args.value(3, QStringLiteral("tens"))));
    if (args.size() == 5 && args.at(0) == "store")
        return store(args.at(1), args.at(2), args.at(3).toInt(), args.at(4).toInt());
    if (args.size() == 6 && args.at(0) == "installed")
        return store(args.at(1), args.at(2), args.at(3).toInt(), args.at(4).toInt(), args.at(5).toLongLong());
    std::fprintf(stderr, "usage: makesim content ROOT TEXTURE_MB IMAGE_MB OBJECT_MB\n"
                         "       makesim large ROOT MB\n"
                         "       makesim small ROOT OBJECTS [tens|flat|deep|sizes|chunks]\n"
                         "       makesim store RESOURCES ROOT PACKAGES ENTRIES\n"
                         "       makesim installed RESOURCES ROOT PACKAGES ENTRIES BYTES\n");
    return 2;
}
