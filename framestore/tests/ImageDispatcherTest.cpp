/*
 * Pins the meta-object of an abstract interface whose sole method of its own is the signal
 * writeError(QString), with no properties added.
 */
#include <framestore/IImageDispatcher.h>

#include <gtest/gtest.h>

#include <QMetaMethod>

#include <type_traits>

TEST(ImageDispatcherTest, InterfaceHasOnlyWriteErrorSignal)
{
    static_assert(std::is_abstract_v<zv::framedata::IImageDispatcher>);
    const QMetaObject& meta = zv::framedata::IImageDispatcher::staticMetaObject;
    EXPECT_STREQ(meta.className(), "zv::framedata::IImageDispatcher");
    // The offset counts inherited methods, so the difference leaves those the interface declares.
    EXPECT_EQ(meta.methodCount() - meta.methodOffset(), 1);
    const QMetaMethod signal = meta.method(meta.methodOffset());
    EXPECT_EQ(signal.methodType(), QMetaMethod::Signal);
    EXPECT_EQ(signal.methodSignature(), QByteArray("writeError(QString)"));
    EXPECT_EQ(meta.propertyCount() - meta.propertyOffset(), 0);
}
