// Lens frames read plane by plane from the payload bytes; frames assembled for writing.
#include "RecordingFixture.h"

#include <boost/make_shared.hpp>
#include <boost/smart_ptr/bad_weak_ptr.hpp>

using namespace cfiletest;

namespace {

// Wraps raw payload bytes in a packet of stream 1, so a test can build a lens frame without a
// file. Time and flags default to 0 because the table tests look at the payload alone.
Vrix::VrixPacketPtr Packet(Bytes const &payload, std::uint32_t time = 0, std::uint8_t flags = 0)
{
    return boost::make_shared<Vrix::VrixPacket>(1, time, 0, flags, Buffer(payload));
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (Bytes const &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The payload starts with a count byte, then five bytes per plane: an id and a 32-bit size, low
// byte first. The plane bytes follow in table order. Two planes make a table of 1 + 2 * 5 = 11
// bytes, so red starts at 11 and blue at 11 + 16 = 27.
TEST(LensFrame, PlanesOfThePayloadTable)
{
    // 02 | 00 10 00 00 00 | 03 08 00 00 00 | sixteen bytes | eight bytes
    const Bytes payload = Concat({{0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x00},
                                  Bytes(16, 0xA0), Bytes(8, 0xB0)});
    Vrix::VrixPacketPtr p = Packet(payload);
    Vrix::LensFrameHolder f(kJPEG, 2, p);
    unsigned char const *base = p->GetPayloadData();
    EXPECT_EQ(f.GetNumColorPlanes(), 2);
    EXPECT_EQ(f.GetColorPlaneSize(local::eRed), 16u);
    EXPECT_EQ(f.GetColorPlaneData(local::eRed), base + 11) << "in place, not a copy";
    EXPECT_EQ(f.GetColorPlaneData(local::eBlue), base + 27);
    EXPECT_EQ(f.GetColorPlaneSize(local::eBlue), 8u);
    // A plane the table does not list answers null and 0, so a caller can ask for a plane without
    // checking first that it exists.
    EXPECT_EQ(f.GetColorPlaneData(local::eGreen1), nullptr);
    EXPECT_EQ(f.GetColorPlaneSize(local::eGreen1), 0u);
    EXPECT_EQ(f.GetColorPlaneIDByIndex(1), local::eBlue);
    // An index past the last entry, and a negative one below, get the same kind of empty answer
    // instead of an exception.
    EXPECT_EQ(f.GetColorPlaneIDByIndex(2), Vrix::eNoColorPlane);
    EXPECT_EQ(f.GetColorPlaneSizeByIndex(2), 0u);
    EXPECT_EQ(f.GetColorPlaneDataByIndex(5), nullptr);
    EXPECT_EQ(f.GetColorPlaneDataByIndex(-1), nullptr);
    EXPECT_EQ(f.GetColorPlaneDataByIndex(0), base + 11);

    // The iterator walks the entries in table order and builds each plane as a value with its data
    // pointer and size.
    std::vector<std::pair<unsigned char const *, unsigned long> > seen;
    for (Vrix::LensFrameHolder::const_iterator it = f.begin(); it != f.end(); ++it)
        seen.push_back({(*it).data, (*it).size});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, base + 27);
    EXPECT_EQ(seen[1].second, 8u);

    // An empty frame and the defaults.
    Vrix::LensFrameHolder empty;
    EXPECT_EQ(empty.GetCCD(), -1);
    EXPECT_EQ(empty.GetCodec(), 0u);
    EXPECT_EQ(empty.GetNumColorPlanes(), 0);
    EXPECT_TRUE(empty.begin() == empty.end());
    EXPECT_EQ(empty.GetColorPlaneData(local::eRed), nullptr);
    // A single zero byte is a complete table with no planes, so the frame has a packet but nothing
    // to iterate over.
    Vrix::LensFrameHolder none(kJPEG, 0, Packet(Bytes{0x00}));
    EXPECT_EQ(none.GetNumColorPlanes(), 0);
    EXPECT_TRUE(none.begin() == none.end());
}

// Red is listed twice, first with size 0. The table takes 1 + 3 * 5 = 16 bytes and blue the next
// 8, so the red bytes start at 24. Taking the size from the third entry but the position from the
// first would return blue's bytes as red, which the check for 0xA0 catches.
TEST(LensFrame, SizeAndDataComeFromOneEntry)
{
    // (red, 0), (blue, 8), (red, 16): size and data both answer for the third entry.
    const Bytes payload = Concat({{0x03, 0x00, 0, 0, 0, 0, 0x03, 8, 0, 0, 0, 0x00, 16, 0, 0, 0},
                                  Bytes(8, 0xB0), Bytes(16, 0xA0)});
    Vrix::VrixPacketPtr p = Packet(payload);
    Vrix::LensFrameHolder f(kJPEG, 0, p);
    EXPECT_EQ(f.GetColorPlaneSize(local::eRed), 16u);
    EXPECT_EQ(f.GetColorPlaneData(local::eRed), p->GetPayloadData() + 16 + 8);
    EXPECT_EQ(f.GetColorPlaneData(local::eRed)[0], 0xA0);
}

TEST(LensFrame, HostileTablesReadNothingOutside)
{
    // The fields hold the expected answers for index 0 and index 1. data0 only says whether the
    // first pointer is non-null.
    struct Case {
        char const *name;
        Bytes payload;
        int planes;
        unsigned long size0;
        bool data0;
        unsigned long size1;
    };
    // Two rules are covered. A table that does not fit gives no planes: 5 entries need 26 bytes,
    // and the payload has 6. If the table fits, an oversized plane is still counted but has size 0
    // and no data: in the last case 4 bytes follow the table, the first plane takes 2, and the
    // second asks for 3 of the remaining 2.
    const Case cases[] = {
        {"empty payload", Bytes{}, 0, 0, false, 0},
        {"table longer than the payload", Bytes{0x05, 0x00, 4, 0, 0, 0}, 0, 0, false, 0},
        {"255 planes in 3 bytes", Bytes{0xFF, 0x00, 1}, 0, 0, false, 0},
        {"plane past the end", Concat({{0x01, 0x00, 9, 0, 0, 0}, Bytes(8, 1)}), 1, 0, false, 0},
        {"huge plane size", Concat({{0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1, 0, 0, 0}, Bytes(4, 1)}), 2, 0,
         false, 0},
        {"second plane past the end", Concat({{0x02, 0x00, 2, 0, 0, 0, 0x01, 3, 0, 0, 0}, Bytes(4, 1)}), 2, 2, true,
         0},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        Vrix::LensFrameHolder f(kJPEG, 0, Packet(c.payload));
        EXPECT_EQ(f.GetNumColorPlanes(), c.planes);
        EXPECT_EQ(f.GetColorPlaneSizeByIndex(0), c.size0);
        EXPECT_EQ(f.GetColorPlaneDataByIndex(0) != nullptr, c.data0);
        EXPECT_EQ(f.GetColorPlaneSizeByIndex(1), c.size1);
        // Where a second entry exists it carries id 1, which is eGreen1. Elsewhere that id is
        // absent and gives 0, so the lookup by id must match the lookup by index in each case.
        EXPECT_EQ(f.GetColorPlaneSize(local::eGreen1), c.size1);
        if (!c.size1) {
            EXPECT_EQ(f.GetColorPlaneData(local::eGreen1), nullptr);
        }
        // Iteration also yields the planes that do not fit, with a null pointer, so the end of a
        // plane is compared only when it has data.
        for (auto it = f.begin(); it != f.end(); ++it) {
            Vrix::LensFrameHolder::ColorPlane plane = *it;
            if (plane.data) {
                EXPECT_LE(plane.data + plane.size, f.GetPacket()->GetPayloadData() + c.payload.size());
            }
        }
    }
}

TEST(LensFrame, EqualityIsThePacketObject)
{
    Vrix::VrixPacketPtr p = Packet(FourPlanes(0, 0));
    // a and b share one packet object. c differs from a only in the second constructor argument,
    // and d only in holding a copy of the packet.
    Vrix::LensFrameHolder a(kJPEG, 0, p), b(kJPEG, 0, p), c(kJPEG, 1, p), d(kJPEG, 0, p->Copy());
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d) << "equal bytes in another packet";
}

TEST(LensFrame, NeighboursFromTheFile)
{
    TempDir dir;
    const std::string path = dir.file("mp4.vrix");
    {
        // Flags per frame: I B B P I (the last intra frame at 160).
        Writer w(path);
        w.stream(1, VideoHeader(0, 0x464D5034u, 1).raw("codec header", 14, Bytes{0, 0, 1, 0xB0}));
        // The frames lie at 0, 40, 80, 120 and 160. Flag value 0 marks an intra frame, 2 a P frame
        // and 3 a B frame.
        const std::uint8_t flags[] = {0, 3, 3, 2, 0};
        for (int i = 0; i < 5; ++i)
            w.packet(1, i * 40, FourPlanes(0, i * 40), flags[i]);
    }
    Vrix::CVRIX v(path.c_str(), nullptr);
    boost::shared_ptr<Vrix::LensFrameHolder> first = v.GetFirstLensEntry(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetCodec(), 0x464D5034u);
    EXPECT_EQ(first->GetCodecHeader(), Buffer(Bytes{0, 0, 1, 0xB0}));
    Vrix::LensFrameHolder next = first->GetNextFrame();
    EXPECT_EQ(next.GetPresentationTime(), 40u);
    EXPECT_EQ(next.GetCCD(), 0);
    EXPECT_EQ(next.GetCodecHeader(), first->GetCodecHeader());

    // For the B frame at 40 the pair is the nearest intra frame on each side, 0 and 160.
    auto pair = next.GetIndependentFrames();
    EXPECT_EQ(pair.first.GetPresentationTime(), 0u);
    EXPECT_EQ(pair.second.GetPresentationTime(), 160u);
    // An intra frame does not count as its own predecessor, so the first half is empty here while
    // the second is the next intra frame.
    pair = first->GetIndependentFrames();
    EXPECT_TRUE(!pair.first);
    EXPECT_EQ(pair.second.GetPresentationTime(), 160u);
    // Two steps on from 40 is the P frame at 120. Its pair is empty although intra frames exist on
    // both sides.
    Vrix::LensFrameHolder p = next.GetNextFrame().GetNextFrame();
    EXPECT_EQ(p.GetPacketFlags(), 2);
    pair = p.GetIndependentFrames();
    EXPECT_TRUE(!pair.first && !pair.second);
    Vrix::LensFrameHolder last = p.GetNextFrame();
    pair = last.GetIndependentFrames();
    EXPECT_TRUE(!pair.first && !pair.second) << "the last intra frame has no next one";
    EXPECT_TRUE(!last.GetNextFrame());

    // This holder was built from a packet alone. Looking up a neighbour needs the file, which the
    // holder reaches through a weak pointer, so the call throws instead of returning an empty
    // frame.
    Vrix::LensFrameHolder noFile(kJPEG, 0, first->GetPacket());
    EXPECT_THROW(noFile.GetNextFrame(), boost::bad_weak_ptr);
}

TEST(LensSample, AssemblyTableAndPieces)
{
    Vrix::LensSampleHolder s;
    EXPECT_EQ(s.GetNumColorPlanes(), 0);
    std::vector<ManagedBufferPtrType> planes;
    // Plane i has 10 + i bytes, each with the value i, so sizes and contents tell the planes apart
    // later.
    for (int i = 0; i < 5; ++i) {
        planes.push_back(Buffer(Bytes(10 + i, static_cast<std::uint8_t>(i))));
        s.AddColorPlane(static_cast<unsigned char>(i), 10 + i, planes.back());
    }
    // Room is made for entries in steps of four: five planes need 8 entries, and the table buffer
    // is 1 + 8 * 5 = 41 bytes.
    EXPECT_EQ(s.GetCapacity(), 8u);
    EXPECT_EQ(s.GetTableSize(), 41u);
    EXPECT_EQ(s.GetNumColorPlanes(), 5);
    std::vector<unsigned char const *> pieces;
    std::vector<unsigned long> sizes;
    s.GetBufferList(pieces, sizes);
    ASSERT_EQ(pieces.size(), 6u);
    // The first piece is the table, cut to the entries in use: 1 + 5 * 5 = 26 bytes, not the 41
    // allocated. Writing the full buffer would shift the plane data away from where a reader looks
    // for it.
    EXPECT_EQ(sizes[0], 26u);
    EXPECT_EQ(pieces[1], planes[0].get()) << "shared, not copied";
    EXPECT_EQ(sizes[5], 14u);

    // The pieces back to back are a payload the frame holder reads.
    Bytes payload;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        payload.insert(payload.end(), pieces[i], pieces[i] + sizes[i]);
    Vrix::LensFrameHolder f(kJPEG, 0, Packet(payload));
    EXPECT_EQ(f.GetNumColorPlanes(), 5);
    // The ids added were 0 to 4. eGray is not among them, while eRGB is id 4, the last plane, with
    // 14 bytes.
    EXPECT_EQ(f.GetColorPlaneSize(local::eGray), 0u);
    EXPECT_EQ(f.GetColorPlaneSize(local::eRGB), 14u);
    EXPECT_EQ(f.GetColorPlaneData(local::eRGB)[0], 4);

    unsigned char const *table = s.m_table.get();
    s.Clear();
    EXPECT_EQ(s.GetNumColorPlanes(), 0);
    EXPECT_EQ(s.m_presentationTime, 0xFFFFFFFFu);
    // Eight entries fill the kept table exactly, so the buffer must not move. The ninth, added
    // below, forces it to grow from 8 to 12.
    for (int i = 0; i < 8; ++i)
        s.AddColorPlane(1, 1, planes[0]);
    EXPECT_EQ(s.m_table.get(), table) << "the capacity is kept";
    s.AddColorPlane(1, 1, planes[0]);
    EXPECT_EQ(s.GetCapacity(), 12u);
}

} // namespace
