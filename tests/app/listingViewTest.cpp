// How a listing looks while it runs and when it ends: the busy cursor, the width of the number column.

#include "app/modalAnswerer.h"
#include "app/vtln.h"
#include "demoAlbumServer.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class ListingViewTest : public ::testing::Test {
protected:
    ListingViewTest() {
        demo.start();
        qputenv("VORTLANE_API_BASE", QByteArray::fromStdString(demo.baseUrl()));
    }
    ~ListingViewTest() override { qunsetenv("VORTLANE_API_BASE"); }

    void list(const char *AAlbumId) {
        form.mledt1->setText(QString::fromLatin1(AAlbumId));
        form.btn1Click();
    }
    bool busyCursor() const {
        return form.testAttribute(Qt::WA_SetCursor) && form.cursor().shape() == Qt::BusyCursor;
    }

    DemoAlbumServer demo;
    ModalAnswerer answerer;
    TForm1 form;
};

TEST_F(ListingViewTest, theWindowShowsABusyCursorWhileAListingRuns) {
    // Looked at between the pages, while the listing waits on the server.
    bool busyWhileListing = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { busyWhileListing = busyWhileListing || busyCursor(); });
    poll.start(0);
    list("6233693");
    poll.stop();
    ASSERT_EQ(form.lv2->rowCount(), 44);
    EXPECT_TRUE(busyWhileListing);
    EXPECT_FALSE(busyCursor()) << "the cursor is back once the listing ends";

    // Also after a listing that fails.
    list("999");
    EXPECT_TRUE(answerer.anyWithText(QStringLiteral("暂时无法获取数据！")));
    EXPECT_FALSE(busyCursor());
}

TEST_F(ListingViewTest, theNumberColumnFitsTheWidestNumber) {
    const std::pair<const char *, QString> albums[] = {{"1000002", "1000"}, {"6233693", "44"}};
    for (const auto &[album, last] : albums) {
        SCOPED_TRACE(album);
        list(album);
        const int rows = form.lv2->rowCount();
        ASSERT_GT(rows, 0);
        const QModelIndex widest = form.lv2->model()->index(rows - 1, 0);
        EXPECT_EQ(widest.data().toString(), last);
        EXPECT_GE(form.lv2->columnWidth(0), form.lv2->sizeHintForIndex(widest).width());
        EXPECT_GE(form.lv2->columnWidth(0), 35) << "never narrower than the design";
        // The title column still takes the rest of the list's width.
        EXPECT_EQ(form.lv2->columnWidth(0) + form.lv2->columnWidth(1) + form.lv2->columnWidth(2),
                  form.lv2->viewport()->width());
    }
}

} // namespace
