// QMUX framing: requests as the modem reads them, the splitter over a stream cut
// anywhere and spoilt by garbage, TLV bounds, and the matching of answers.
#include <gtest/gtest.h>

#include "qmi_test_bytes.h"
#include "wwanproto/qmi_frame.h"

using namespace hx::wwan::qmi;
using namespace qmitest;

TEST(QmiFrame, RequestsHaveTheModemsLayout) {
    auto ctl = encodeRequest(kCtl, 9, 0x07, kCtlAllocateCid, tlv(0x01, {kNas}));
    ASSERT_TRUE(ctl);
    // Marker, length 15 (all after the marker), host flags, CTL, cid 0 | request,
    // transaction 7, message 0x0022, TLV length 4 | TLV 0x01 = NAS.
    EXPECT_EQ(*ctl, (Bytes{0x01, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x22, 0x00, 0x04, 0x00, 0x01, 0x01, 0x00,
                           0x03}));
    auto nas = encodeRequest(kNas, 5, 0x0102, 0x004F);
    ASSERT_TRUE(nas);
    EXPECT_EQ(*nas, (Bytes{0x01, 0x0C, 0x00, 0x00, 0x03, 0x05, 0x00, 0x02, 0x01, 0x4F, 0x00, 0x00, 0x00}));
    // The one message never sent.
    EXPECT_FALSE(encodeRequest(kCtl, 0, 1, kCtlSync));
}

TEST(QmiFrame, ParsesWhatItEncodesAndRefusesDisagreeingLengths) {
    const Bytes answer = modemFrame(kDms, 3, 0x0203, 0x0025, cat({ok(), tlv(0x11, text("359073061234567"))}));
    auto frame = parseFrame(answer);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->fromModem);
    EXPECT_TRUE(frame->isResponse());
    EXPECT_EQ(frame->service, kDms);
    EXPECT_EQ(frame->clientId, 3);
    EXPECT_EQ(frame->transaction, 0x0203);
    EXPECT_EQ(frame->message, 0x0025);
    ASSERT_TRUE(resultOf(frame->tlvBytes));
    EXPECT_TRUE(resultOf(frame->tlvBytes)->ok);

    Bytes shortSdu = answer;
    shortSdu[shortSdu.size() - 20] ^= 0x01;  // inside the TLVs: still a frame
    EXPECT_TRUE(parseFrame(shortSdu));
    Bytes wrongTlvLength = answer;
    wrongTlvLength[11] += 1;  // the SDU's TLV length no longer fills the frame
    EXPECT_FALSE(parseFrame(wrongTlvLength));
    EXPECT_FALSE(parseFrame(Bytes(answer.begin(), answer.end() - 1)));
    EXPECT_FALSE(parseFrame(Bytes{0x01, 0x05, 0x00, 0x80, 0x00, 0x00}));
}

TEST(QmiFrame, TlvRunningPastItsAreaIsRefused) {
    const Bytes area = cat({tlv(0x01, text("EM7565")), Bytes{0x10, 0x09, 0x00, 'a', 'b'}});
    auto tlvs = parseTlvs(area);
    ASSERT_EQ(tlvs.size(), 1u);
    EXPECT_EQ(tlvs[0].type, 0x01);
    EXPECT_FALSE(findTlv(area, 0x10));
    EXPECT_TRUE(parseTlvs(Bytes{0x01, 0x00}).empty());  // a header cut short
    EXPECT_FALSE(resultOf(tlv(0x02, le16(0))));           // a result TLV too short
    EXPECT_FALSE(resultOf(Bytes{}));
    auto refused = resultOf(failed(0x47));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->error, 0x47);
}

TEST(QmiFrame, SplitterCutsAStreamSplitAnywhere) {
    const Bytes a = modemFrame(kCtl, 0, 1, kCtlAllocateCid, cat({ok(), tlv(0x01, {kDms, 0x04})}));
    const Bytes b = modemFrame(kNas, 4, 0x0002, 0x0024, ok());
    const Bytes stream = cat({a, b});
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        for (size_t second = cut; second <= stream.size(); second += 7) {
            FrameSplitter splitter;
            std::vector<Frame> got;
            const auto feed = [&](size_t from, size_t to) {
                splitter.push(ByteView(stream).subspan(from, to - from));
                while (auto f = splitter.next()) got.push_back(*f);
            };
            feed(0, cut);
            feed(cut, second);
            feed(second, stream.size());
            ASSERT_EQ(got.size(), 2u) << "cut at " << cut << ", " << second;
            EXPECT_EQ(got[0].message, kCtlAllocateCid);
            EXPECT_EQ(got[1].message, 0x0024);
            EXPECT_EQ(got[1].clientId, 4);
            EXPECT_EQ(splitter.garbageBytes(), 0u);
        }
    }
}

TEST(QmiFrame, SplitterResynchronisesPastGarbage) {
    const Bytes good = modemFrame(kDms, 1, 0x0001, 0x0021, cat({ok(), tlv(0x01, text("Sierra"))}));
    struct Case {
        const char *name;
        Bytes before;
    } cases[] = {
        {"text", text("\r\nOK\r\n")},
        {"a marker with a huge length", Bytes{0x01, 0xFF, 0x7F, 0x80}},
        {"a marker with host flags 0x41", Bytes{0x01, 0x0C, 0x00, 0x41}},
        {"a marker too short for any SDU", Bytes{0x01, 0x06, 0x00, 0x80, 0x02, 0x01}},
        // Length and header plausible, the SDU's TLV length not: skipped at its header.
        {"a header that disagrees", Bytes{0x01, 0x0D, 0x00, 0x80, 0x02, 0x01, 0x02, 0x01, 0x00, 0x21, 0x00, 0x09, 0x00}},
        {"a cut-off frame", Bytes(good.begin(), good.begin() + 9)},
    };
    for (const Case &c : cases) {
        FrameSplitter splitter;
        const Bytes stream = cat({c.before, good});
        for (uint8_t byte : stream) splitter.push(ByteView(&byte, 1));
        auto frame = splitter.next();
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->message, 0x0021) << c.name;
        EXPECT_GT(splitter.garbageBytes(), 0u) << c.name;
        EXPECT_FALSE(splitter.next()) << c.name;
    }
}

TEST(QmiFrame, SplitterKeepsAPartialFrameUntilComplete) {
    const Bytes good = modemFrame(kNas, 2, 0x0010, 0x004F, ok());
    FrameSplitter splitter;
    splitter.push(ByteView(good).first(good.size() - 1));
    EXPECT_FALSE(splitter.next());
    EXPECT_EQ(splitter.pending(), good.size() - 1);
    splitter.push(ByteView(good).last(1));
    EXPECT_TRUE(splitter.next());
    EXPECT_EQ(splitter.pending(), 0u);
}

TEST(QmiFrame, AnswersMatchServiceClientTransactionAndMessage) {
    const RequestKey key{kNas, 4, 0x0011, 0x0024};
    struct Case {
        const char *name;
        Bytes frame;
        bool matches;
    } cases[] = {
        {"its answer", modemFrame(kNas, 4, 0x0011, 0x0024, ok()), true},
        {"another client's", modemFrame(kNas, 5, 0x0011, 0x0024, ok()), false},
        {"another service's", modemFrame(kDms, 4, 0x0011, 0x0024, ok()), false},
        {"an older request's", modemFrame(kNas, 4, 0x0010, 0x0024, ok()), false},
        {"another message's", modemFrame(kNas, 4, 0x0011, 0x004F, ok()), false},
        {"an indication", modemFrame(kNas, 4, 0x0011, 0x0024, ok(), 0x04), false},
    };
    for (const Case &c : cases) {
        auto frame = parseFrame(c.frame);
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(answers(*frame, key), c.matches) << c.name;
    }
    // A request echoed back (host flags) is no answer.
    auto echoed = parseFrame(*encodeRequest(kNas, 4, 0x0011, 0x0024));
    ASSERT_TRUE(echoed);
    EXPECT_FALSE(answers(*echoed, key));
    // CTL answers carry client id 0 and a one-byte transaction.
    auto ctl = parseFrame(modemFrame(kCtl, 0, 0x21, kCtlAllocateCid, ok()));
    ASSERT_TRUE(ctl);
    EXPECT_TRUE(answers(*ctl, RequestKey{kCtl, 0, 0x21, kCtlAllocateCid}));
}
