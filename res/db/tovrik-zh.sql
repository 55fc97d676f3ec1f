-- The packaged catalogue: coin packs and dolls. It is the one source of truth for both the
-- app (built into db/tovrik-zh.db at build time) and the demo server (which seeds its store
-- from the same file), so a doll or a pack is written down once.
--
-- Prices are REAL so that "order by cash_item_price" sorts them as numbers. Packs 101, 102
-- and 103 are the first-charge packs; "DILT2017XMAS_20" is the half-price festive pack.
-- The demo_* tables are only the demo server's: the app never reads them.

CREATE TABLE zba_cash_item (
    id INTEGER PRIMARY KEY,
    product_id TEXT NOT NULL UNIQUE,
    cash_item_price REAL NOT NULL,
    cash_item_count INTEGER NOT NULL,
    cash_item_img TEXT NOT NULL,
    cash_item_intro TEXT NOT NULL,
    priceType TEXT NOT NULL CHECK (priceType IN ('CASH', 'PRESTORE')));

INSERT INTO zba_cash_item VALUES
    (101, 'FIRST_CHARGE_1', 1.0, 30, 'buy_img_coin1', '首充特惠 1元得30币', 'CASH'),
    (102, 'FIRST_CHARGE_6', 6.0, 120, 'buy_img_coin2', '首充特惠 6元得120币', 'CASH'),
    (103, 'FIRST_CHARGE_30', 30.0, 500, 'buy_img_coin3', '首充特惠 30元得500币', 'CASH'),
    (201, 'COIN_6', 6.0, 60, 'buy_img_coin1', '60游戏币', 'CASH'),
    (202, 'COIN_12', 12.0, 130, 'buy_img_coin2', '130游戏币 多送10币', 'CASH'),
    (203, 'COIN_30', 30.0, 330, 'buy_img_coin3', '330游戏币 多送30币', 'CASH'),
    (204, 'COIN_68', 68.0, 780, 'buy_img_coin4', '780游戏币 多送100币', 'CASH'),
    (205, 'COIN_128', 128.0, 1500, 'buy_img_coin5', '1500游戏币 多送220币', 'CASH'),
    (206, 'DILT2017XMAS_20', 20.0, 260, 'buy_img_coin6', '圣诞半价 260游戏币', 'CASH'),
    (301, 'PRESTORE_WEEK', 18.0, 210, 'buy_img_coin2', '周卡 每天30币', 'PRESTORE'),
    (302, 'PRESTORE_MONTH', 45.0, 600, 'buy_img_coin4', '月卡 每天20币', 'PRESTORE');

CREATE TABLE doll_item (
    biz_id INTEGER PRIMARY KEY,
    img TEXT NOT NULL,
    img_detail TEXT NOT NULL,
    name TEXT NOT NULL,
    intro TEXT NOT NULL,
    take_cry INTEGER NOT NULL,
    weight INTEGER NOT NULL);

-- What only the demo server needs to know of a doll: the detail pictures (empty: none, the
-- card picture serves), the card's label and price (empty / 0: none), the lobby tab (NULL:
-- none given, which the app files under tab 1), the guarantee (after that many lost rounds
-- in a row by one player the next one wins; 0: none) and the price in yuan at which a lost
-- round offers the doll as a consolation (0 or NULL: no offer).
CREATE TABLE demo_doll (
    biz_id INTEGER PRIMARY KEY REFERENCES doll_item(biz_id),
    item_img TEXT NOT NULL,
    tag TEXT NOT NULL,
    price INTEGER NOT NULL,
    biz_type INTEGER,
    guarantee_at INTEGER NOT NULL DEFAULT 0 CHECK (guarantee_at >= 0),
    consolation_price REAL CHECK (consolation_price IS NULL OR consolation_price >= 0));

-- The demo's machines, in order; their states in the room's words: FREE, WORK (someone else
-- plays it) or CHECK (under maintenance).
CREATE TABLE demo_machine (
    position INTEGER PRIMARY KEY,
    biz_id INTEGER NOT NULL REFERENCES doll_item(biz_id),
    machine_status TEXT NOT NULL CHECK (machine_status IN ('FREE', 'WORK', 'CHECK')));

INSERT INTO doll_item VALUES
    (1, 'doll_bear', '360x420', '蜂蜜小熊', '软软的蜂蜜小熊，抱着一罐甜甜的蜂蜜。', 20, 90),
    (2, 'doll_bunny', '360x480', '奶糖兔兔', '长耳朵的奶糖兔，最爱胡萝卜。', 15, 80),
    (3, 'doll_cat', '360x400', '招财喵', '举着小爪子的招财猫，带来好运气。', 25, 70),
    (4, 'doll_fox', '360x440', '橘子小狐', '毛茸茸的大尾巴小狐狸，橘子味的。', 22, 85),
    (5, 'doll_duck', '360x360', '嘎嘎鸭', '戴着水手帽的小黄鸭，会游泳哦。', 10, 65),
    (6, 'doll_hamster', '360x300', '仓鼠球球', '腮帮子塞满瓜子的仓鼠，机器还在路上。', 8, 45),
    (7, 'doll_chick', '360x360', '小黄鸡', '圆滚滚的小黄鸡，叽叽叽。', 10, 60),
    (8, 'doll_penguin', '360x440', '企鹅宝宝', '戴着红围巾的企鹅宝宝。', 20, 50),
    (9, 'doll_frog', '360x340', '呱呱蛙', '笑眯眯的青蛙，一只在升级中的机器里。', 12, 40),
    (10, 'doll_koala', '360x400', '树袋熊', '抱着桉树叶的考拉，一天要睡二十个小时。', 20, 75),
    (11, 'doll_whale', '360x240', '蓝蓝鲸', '喷着小水花的蓝鲸，长长的一只。', 12, 55),
    (12, 'doll_sheep', '360x420', '咩咩羊', '卷卷毛的小绵羊，抱起来像一朵云。', 16, 52),
    (13, 'doll_panda', '360x460', '团团熊猫', '黑白分明的熊猫团团，爱吃竹子。', 30, 95),
    (14, 'doll_unicorn', '357x664', '梦幻独角兽', '彩虹鬃毛的独角兽，个子高高的。', 40, 99),
    (15, 'doll_dino', '357x560', '小恐龙', '背上长着软刺的小恐龙，嗷呜！', 38, 88),
    (16, 'doll_piggy', '360x380', '粉粉猪', '粉嘟嘟的小猪存钱罐造型。', 18, 30),
    (17, 'doll_octopus', '360x360', '章鱼小丸', '八只小脚的章鱼，还没决定放进哪个分区。', 15, 35);

INSERT INTO demo_doll VALUES
    (1, 'doll_bear_detail|doll_bear', '热门', 0, 1, 20, 19.9),
    (2, 'doll_bunny_detail', '限时折扣', 20, 1, 0, 0),
    (3, 'doll_cat_detail|doll_cat', '', 0, 1, 20, 0),
    (4, 'doll_fox_detail|doll_fox', '人气', 0, 1, 20, 0),
    (5, '', '', 0, NULL, 20, 0),
    (6, 'doll_hamster_detail', '即将上架', 0, 1, 20, 0),
    (7, 'doll_chick_detail', '新品', 0, 2, 20, 0),
    (8, 'doll_penguin_detail', '', 0, 2, 20, 0),
    (9, 'doll_frog_detail|doll_frog', '', 0, 2, 20, 0),
    (10, 'doll_koala_detail|doll_koala', '新品', 0, 2, 20, 0),
    (11, 'doll_whale_detail', '特价', 15, 2, 20, 0),
    (12, 'doll_sheep_detail', '', 0, 2, 20, 0),
    (13, 'doll_panda_detail|doll_panda', '精品', 40, 3, 20, 29.9),
    (14, 'doll_unicorn_detail|doll_unicorn', '限量', 60, 3, 20, 39.9),
    (15, 'doll_dino_detail|doll_dino', '精品', 50, 3, 20, 0),
    (16, 'doll_piggy_detail', '', 0, 3, 20, 0),
    (17, 'doll_octopus_detail', '', 0, 9, 20, 0);

INSERT INTO demo_machine VALUES
    (1, 1, 'FREE'),
    (2, 1, 'WORK'),
    (3, 2, 'FREE'),
    (4, 3, 'WORK'),
    (5, 3, 'WORK'),
    (6, 3, 'FREE'),
    (7, 4, 'WORK'),
    (8, 4, 'WORK'),
    (9, 5, 'FREE'),
    (10, 7, 'FREE'),
    (11, 7, 'WORK'),
    (12, 8, 'WORK'),
    (13, 9, 'CHECK'),
    (14, 9, 'FREE'),
    (15, 10, 'FREE'),
    (16, 10, 'WORK'),
    (17, 10, 'WORK'),
    (18, 11, 'FREE'),
    (19, 11, 'WORK'),
    (20, 12, 'WORK'),
    (21, 13, 'FREE'),
    (22, 13, 'FREE'),
    (23, 14, 'FREE'),
    (24, 15, 'WORK'),
    (25, 15, 'CHECK'),
    (26, 16, 'WORK'),
    (27, 16, 'FREE'),
    (28, 17, 'FREE');
