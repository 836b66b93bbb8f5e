// The word dictionary's vocabulary in code order (codes 1 to 239, then 256
// to 613). Source table; the decoder's tests pin its cells.
#include "dta/dta_cpr.h"

// Supplies the words that dta_cpr_words_create numbers by position: indexes 0 to 238 get codes
// index + 1, and from index 239 on index + 17, so "almond" at index 300 has code 317. Packed text
// holds only these codes, so moving, removing or respelling an entry changes what stored bytes
// decode to. Repeated words ("FURNITURE" at 48 and 70, "Supplier#000" at 6 and 75) keep later
// codes in place. Spelling includes case, as the decoder can raise letters but not lower them. The
// list must fill DTA_CPR_WORD_CNT entries, because the build measures each string.
extern "C" const char *const dta_cpr_tpch_strs[DTA_CPR_WORD_CNT] = {
    "Supplier#00000000",          // 1
    "Supplier#0000000",           // 2
    "Supplier#000000",            // 3
    "Supplier#00000",             // 4
    "Supplier#0000",              // 5
    "Supplier#000",               // 6
    "Customer#00000000",          // 7
    "Customer#0000000",           // 8
    "Customer#000000",            // 9
    "Customer#00000",             // 10
    "Customer#0000",              // 11
    "Customer#000",               // 12
    "Customer#00",                // 13
    "Customer#0",                 // 14
    "Clerk#0000",                 // 15
    "Manufacturer#1",             // 16
    "Manufacturer#2",             // 17
    "Manufacturer#3",             // 18
    "Manufacturer#4",             // 19
    "Manufacturer#5",             // 20
    "Brand#11",                   // 21
    "Brand#12",                   // 22
    "Brand#13",                   // 23
    "Brand#14",                   // 24
    "Brand#15",                   // 25
    "Brand#21",                   // 26
    "Brand#22",                   // 27
    "Brand#23",                   // 28
    "Brand#24",                   // 29
    "Brand#25",                   // 30
    "Brand#31",                   // 31
    "Brand#32",                   // 32
    "Brand#33",                   // 33
    "Brand#34",                   // 34
    "Brand#35",                   // 35
    "Brand#41",                   // 36
    "Brand#42",                   // 37
    "Brand#43",                   // 38
    "Brand#44",                   // 39
    "Brand#45",                   // 40
    "Brand#51",                   // 41
    "Brand#52",                   // 42
    "Brand#53",                   // 43
    "Brand#54",                   // 44
    "Brand#55",                   // 45
    "AUTOMOBILE",                 // 46
    "BUILDING",                   // 47
    "FURNITURE",                  // 48
    "MACHINERY",                  // 49
    "HOUSEHOLD",                  // 50
    "1-URGENT",                   // 51
    "2-HIGH",                     // 52
    "3-MEDIUM",                   // 53
    "4-NOT SPECIFIED",            // 54
    "5-LOW",                      // 55
    "DELIVER IN PERSON",          // 56
    "COLLECT COD",                // 57
    "NONE",                       // 58
    "TAKE BACK RETURN",           // 59
    "REG AIR",                    // 60
    "AIR",                        // 61
    "RAIL",                       // 62
    "SHIP",                       // 63
    "TRUCK",                      // 64
    "MAIL",                       // 65
    "FOB",                        // 66
    "pending",                    // 67
    "unusual",                    // 68
    "express",                    // 69
    "FURNITURE",                  // 70
    "STORAGE EQUIP",              // 71
    "TOOLS",                      // 72
    "MACHINE TOOLS",              // 73
    "OTHER",                      // 74
    "Supplier#000",               // 75
    "SM CASE",                    // 76
    "SM BOX",                     // 77
    "SM BAG",                     // 78
    "SM JAR",                     // 79
    "SM PACK",                    // 80
    "SM PKG",                     // 81
    "SM CAN",                     // 82
    "SM DRUM",                    // 83
    "LG CASE",                    // 84
    "LG BOX",                     // 85
    "LG BAG",                     // 86
    "LG JAR",                     // 87
    "LG PACK",                    // 88
    "LG PKG",                     // 89
    "LG CAN",                     // 90
    "LG DRUM",                    // 91
    "MED CASE",                   // 92
    "MED BOX",                    // 93
    "MED BAG",                    // 94
    "MED JAR",                    // 95
    "MED PACK",                   // 96
    "MED PKG",                    // 97
    "MED CAN",                    // 98
    "MED DRUM",                   // 99
    "JUMBO CASE",                 // 100
    "JUMBO BOX",                  // 101
    "JUMBO BAG",                  // 102
    "JUMBO JAR",                  // 103
    "JUMBO PACK",                 // 104
    "JUMBO PKG",                  // 105
    "JUMBO CAN",                  // 106
    "JUMBO DRUM",                 // 107
    "WRAP CASE",                  // 108
    "WRAP BOX",                   // 109
    "WRAP BAG",                   // 110
    "WRAP JAR",                   // 111
    "WRAP PACK",                  // 112
    "WRAP PKG",                   // 113
    "WRAP CAN",                   // 114
    "WRAP DRUM",                  // 115
    "COUNT",                      // 116
    "CLEANER",                    // 117
    "SOAP",                       // 118
    "DETERGENT",                  // 119
    "EXTRA",                      // 120
    "ALGERIA",                    // 121
    "ARGENTINA",                  // 122
    "BRAZIL",                     // 123
    "CANADA",                     // 124
    "EGYPT",                      // 125
    "ETHIOPIA",                   // 126
    "FRANCE",                     // 127
    "GERMANY",                    // 128
    "INDIA",                      // 129
    "INDONESIA",                  // 130
    "IRAN",                       // 131
    "IRAQ",                       // 132
    "JAPAN",                      // 133
    "JORDAN",                     // 134
    "KENYA",                      // 135
    "MOROCCO",                    // 136
    "MOZAMBIQUE",                 // 137
    "PERU",                       // 138
    "CHINA",                      // 139
    "ROMANIA",                    // 140
    "SAUDI ARABIA",               // 141
    "VIETNAM",                    // 142
    "RUSSIA",                     // 143
    "UNITED KINGDOM",             // 144
    "UNITED STATES",              // 145
    "AFRICA",                     // 146
    "AMERICA",                    // 147
    "ASIA",                       // 148
    "EUROPE",                     // 149
    "MIDDLE EAST",                // 150
    "STANDARD ANODIZED TIN",      // 151
    "STANDARD ANODIZED NICKEL",   // 152
    "STANDARD ANODIZED BRASS",    // 153
    "STANDARD ANODIZED STEEL",    // 154
    "STANDARD ANODIZED COPPER",   // 155
    "STANDARD BURNISHED TIN",     // 156
    "STANDARD BURNISHED NICKEL",  // 157
    "STANDARD BURNISHED BRASS",   // 158
    "STANDARD BURNISHED STEEL",   // 159
    "STANDARD BURNISHED COPPER",  // 160
    "STANDARD PLATED TIN",        // 161
    "STANDARD PLATED NICKEL",     // 162
    "STANDARD PLATED BRASS",      // 163
    "STANDARD PLATED STEEL",      // 164
    "STANDARD PLATED COPPER",     // 165
    "STANDARD POLISHED TIN",      // 166
    "STANDARD POLISHED NICKEL",   // 167
    "STANDARD POLISHED BRASS",    // 168
    "STANDARD POLISHED STEEL",    // 169
    "STANDARD POLISHED COPPER",   // 170
    "STANDARD BRUSHED TIN",       // 171
    "STANDARD BRUSHED NICKEL",    // 172
    "STANDARD BRUSHED BRASS",     // 173
    "STANDARD BRUSHED STEEL",     // 174
    "STANDARD BRUSHED COPPER",    // 175
    "SMALL ANODIZED TIN",         // 176
    "SMALL ANODIZED NICKEL",      // 177
    "SMALL ANODIZED BRASS",       // 178
    "SMALL ANODIZED STEEL",       // 179
    "SMALL ANODIZED COPPER",      // 180
    "SMALL BURNISHED TIN",        // 181
    "SMALL BURNISHED NICKEL",     // 182
    "SMALL BURNISHED BRASS",      // 183
    "SMALL BURNISHED STEEL",      // 184
    "SMALL BURNISHED COPPER",     // 185
    "SMALL PLATED TIN",           // 186
    "SMALL PLATED NICKEL",        // 187
    "SMALL PLATED BRASS",         // 188
    "SMALL PLATED STEEL",         // 189
    "SMALL PLATED COPPER",        // 190
    "SMALL POLISHED TIN",         // 191
    "SMALL POLISHED NICKEL",      // 192
    "SMALL POLISHED BRASS",       // 193
    "SMALL POLISHED STEEL",       // 194
    "SMALL POLISHED COPPER",      // 195
    "SMALL BRUSHED TIN",          // 196
    "SMALL BRUSHED NICKEL",       // 197
    "SMALL BRUSHED BRASS",        // 198
    "SMALL BRUSHED STEEL",        // 199
    "SMALL BRUSHED COPPER",       // 200
    "MEDIUM ANODIZED TIN",        // 201
    "MEDIUM ANODIZED NICKEL",     // 202
    "MEDIUM ANODIZED BRASS",      // 203
    "MEDIUM ANODIZED STEEL",      // 204
    "MEDIUM ANODIZED COPPER",     // 205
    "MEDIUM BURNISHED TIN",       // 206
    "MEDIUM BURNISHED NICKEL",    // 207
    "MEDIUM BURNISHED BRASS",     // 208
    "MEDIUM BURNISHED STEEL",     // 209
    "MEDIUM BURNISHED COPPER",    // 210
    "MEDIUM PLATED TIN",          // 211
    "MEDIUM PLATED NICKEL",       // 212
    "MEDIUM PLATED BRASS",        // 213
    "MEDIUM PLATED STEEL",        // 214
    "MEDIUM PLATED COPPER",       // 215
    "MEDIUM POLISHED TIN",        // 216
    "MEDIUM POLISHED NICKEL",     // 217
    "MEDIUM POLISHED BRASS",      // 218
    "MEDIUM POLISHED STEEL",      // 219
    "MEDIUM POLISHED COPPER",     // 220
    "MEDIUM BRUSHED TIN",         // 221
    "MEDIUM BRUSHED NICKEL",      // 222
    "MEDIUM BRUSHED BRASS",       // 223
    "MEDIUM BRUSHED STEEL",       // 224
    "MEDIUM BRUSHED COPPER",      // 225
    "LARGE ANODIZED TIN",         // 226
    "LARGE ANODIZED NICKEL",      // 227
    "LARGE ANODIZED BRASS",       // 228
    "LARGE ANODIZED STEEL",       // 229
    "LARGE ANODIZED COPPER",      // 230
    "LARGE BURNISHED TIN",        // 231
    "LARGE BURNISHED NICKEL",     // 232
    "LARGE BURNISHED BRASS",      // 233
    "LARGE BURNISHED STEEL",      // 234
    "LARGE BURNISHED COPPER",     // 235
    "LARGE PLATED TIN",           // 236
    "LARGE PLATED NICKEL",        // 237
    "LARGE PLATED BRASS",         // 238
    "LARGE PLATED STEEL",         // 239
    "LARGE PLATED COPPER",        // 256
    "LARGE POLISHED TIN",         // 257
    "LARGE POLISHED NICKEL",      // 258
    "LARGE POLISHED BRASS",       // 259
    "LARGE POLISHED STEEL",       // 260
    "LARGE POLISHED COPPER",      // 261
    "LARGE BRUSHED TIN",          // 262
    "LARGE BRUSHED NICKEL",       // 263
    "LARGE BRUSHED BRASS",        // 264
    "LARGE BRUSHED STEEL",        // 265
    "LARGE BRUSHED COPPER",       // 266
    "ECONOMY ANODIZED TIN",       // 267
    "ECONOMY ANODIZED NICKEL",    // 268
    "ECONOMY ANODIZED BRASS",     // 269
    "ECONOMY ANODIZED STEEL",     // 270
    "ECONOMY ANODIZED COPPER",    // 271
    "ECONOMY BURNISHED TIN",      // 272
    "ECONOMY BURNISHED NICKEL",   // 273
    "ECONOMY BURNISHED BRASS",    // 274
    "ECONOMY BURNISHED STEEL",    // 275
    "ECONOMY BURNISHED COPPER",   // 276
    "ECONOMY PLATED TIN",         // 277
    "ECONOMY PLATED NICKEL",      // 278
    "ECONOMY PLATED BRASS",       // 279
    "ECONOMY PLATED STEEL",       // 280
    "ECONOMY PLATED COPPER",      // 281
    "ECONOMY POLISHED TIN",       // 282
    "ECONOMY POLISHED NICKEL",    // 283
    "ECONOMY POLISHED BRASS",     // 284
    "ECONOMY POLISHED STEEL",     // 285
    "ECONOMY POLISHED COPPER",    // 286
    "ECONOMY BRUSHED TIN",        // 287
    "ECONOMY BRUSHED NICKEL",     // 288
    "ECONOMY BRUSHED BRASS",      // 289
    "ECONOMY BRUSHED STEEL",      // 290
    "ECONOMY BRUSHED COPPER",     // 291
    "PROMO ANODIZED TIN",         // 292
    "PROMO ANODIZED NICKEL",      // 293
    "PROMO ANODIZED BRASS",       // 294
    "PROMO ANODIZED STEEL",       // 295
    "PROMO ANODIZED COPPER",      // 296
    "PROMO BURNISHED TIN",        // 297
    "PROMO BURNISHED NICKEL",     // 298
    "PROMO BURNISHED BRASS",      // 299
    "PROMO BURNISHED STEEL",      // 300
    "PROMO BURNISHED COPPER",     // 301
    "PROMO PLATED TIN",           // 302
    "PROMO PLATED NICKEL",        // 303
    "PROMO PLATED BRASS",         // 304
    "PROMO PLATED STEEL",         // 305
    "PROMO PLATED COPPER",        // 306
    "PROMO POLISHED TIN",         // 307
    "PROMO POLISHED NICKEL",      // 308
    "PROMO POLISHED BRASS",       // 309
    "PROMO POLISHED STEEL",       // 310
    "PROMO POLISHED COPPER",      // 311
    "PROMO BRUSHED TIN",          // 312
    "PROMO BRUSHED NICKEL",       // 313
    "PROMO BRUSHED BRASS",        // 314
    "PROMO BRUSHED STEEL",        // 315
    "PROMO BRUSHED COPPER",       // 316
    "almond",                     // 317
    "antique",                    // 318
    "aquamarine",                 // 319
    "azure",                      // 320
    "beige",                      // 321
    "bisque",                     // 322
    "black",                      // 323
    "blanched",                   // 324
    "blue",                       // 325
    "blush",                      // 326
    "brown",                      // 327
    "burlywood",                  // 328
    "burnished",                  // 329
    "chartreuse",                 // 330
    "chiffon",                    // 331
    "chocolate",                  // 332
    "coral",                      // 333
    "cornflower",                 // 334
    "cornsilk",                   // 335
    "cream",                      // 336
    "cyan",                       // 337
    "dark",                       // 338
    "deep",                       // 339
    "dim",                        // 340
    "dodger",                     // 341
    "drab",                       // 342
    "firebrick",                  // 343
    "floral",                     // 344
    "forest",                     // 345
    "frosted",                    // 346
    "gainsboro",                  // 347
    "ghost",                      // 348
    "goldenrod",                  // 349
    "green",                      // 350
    "grey",                       // 351
    "honeydew",                   // 352
    "hot",                        // 353
    "indian",                     // 354
    "ivory",                      // 355
    "khaki",                      // 356
    "lace",                       // 357
    "lavender",                   // 358
    "lawn",                       // 359
    "lemon",                      // 360
    "light",                      // 361
    "lime",                       // 362
    "linen",                      // 363
    "magenta",                    // 364
    "maroon",                     // 365
    "medium",                     // 366
    "metallic",                   // 367
    "midnight",                   // 368
    "mint",                       // 369
    "misty",                      // 370
    "moccasin",                   // 371
    "navajo",                     // 372
    "navy",                       // 373
    "olive",                      // 374
    "orange",                     // 375
    "orchid",                     // 376
    "pale",                       // 377
    "papaya",                     // 378
    "peach",                      // 379
    "peru",                       // 380
    "pink",                       // 381
    "plum",                       // 382
    "powder",                     // 383
    "puff",                       // 384
    "purple",                     // 385
    "red",                        // 386
    "rose",                       // 387
    "rosy",                       // 388
    "royal",                      // 389
    "saddle",                     // 390
    "salmon",                     // 391
    "sandy",                      // 392
    "seashell",                   // 393
    "sienna",                     // 394
    "sky",                        // 395
    "slate",                      // 396
    "smoke",                      // 397
    "snow",                       // 398
    "spring",                     // 399
    "steel",                      // 400
    "tan",                        // 401
    "thistle",                    // 402
    "tomato",                     // 403
    "turquoise",                  // 404
    "violet",                     // 405
    "wheat",                      // 406
    "white",                      // 407
    "yellow",                     // 408
    "packages",                   // 409
    "requests",                   // 410
    "accounts",                   // 411
    "deposits",                   // 412
    "foxes",                      // 413
    "ideas",                      // 414
    "theodolites",                // 415
    "pinto beans",                // 416
    "instructions",               // 417
    "dependencies",               // 418
    "excuses",                    // 419
    "platelets",                  // 420
    "asymptotes",                 // 421
    "courts",                     // 422
    "dolphins",                   // 423
    "multipliers",                // 424
    "sauternes",                  // 425
    "warthogs",                   // 426
    "frets",                      // 427
    "dinos",                      // 428
    "attainments",                // 429
    "somas",                      // 430
    "Tiresias'",                  // 431
    "Tiresias",                   // 432
    "patterns",                   // 433
    "forges",                     // 434
    "braids",                     // 435
    "hockey players",             // 436
    "frays",                      // 437
    "warhorses",                  // 438
    "dugouts",                    // 439
    "notornis",                   // 440
    "epitaphs",                   // 441
    "pearls",                     // 442
    "tithes",                     // 443
    "waters",                     // 444
    "orbits",                     // 445
    "gifts",                      // 446
    "sheaves",                    // 447
    "depths",                     // 448
    "sentiments",                 // 449
    "decoys",                     // 450
    "realms",                     // 451
    "pains",                      // 452
    "grouches",                   // 453
    "escapades",                  // 454
    "sleep",                      // 455
    "wake",                       // 456
    "are",                        // 457
    "cajole",                     // 458
    "haggle",                     // 459
    "nag",                        // 460
    "use",                        // 461
    "boost",                      // 462
    "affix",                      // 463
    "detect",                     // 464
    "integrate",                  // 465
    "maintain",                   // 466
    "nod",                        // 467
    "was",                        // 468
    "lose",                       // 469
    "sublate",                    // 470
    "solve",                      // 471
    "thrash",                     // 472
    "promise",                    // 473
    "engage",                     // 474
    "hinder",                     // 475
    "print",                      // 476
    "x-ray",                      // 477
    "breach",                     // 478
    "eat",                        // 479
    "grow",                       // 480
    "impress",                    // 481
    "mold",                       // 482
    "poach",                      // 483
    "serve",                      // 484
    "run",                        // 485
    "dazzle",                     // 486
    "snooze",                     // 487
    "doze",                       // 488
    "unwind",                     // 489
    "kindle",                     // 490
    "play",                       // 491
    "hang",                       // 492
    "believe",                    // 493
    "doubt",                      // 494
    "furious",                    // 495
    "sly",                        // 496
    "careful",                    // 497
    "blithe",                     // 498
    "quick",                      // 499
    "fluffy",                     // 500
    "slow",                       // 501
    "quiet",                      // 502
    "ruthless",                   // 503
    "thin",                       // 504
    "close",                      // 505
    "dogged",                     // 506
    "daring",                     // 507
    "brave",                      // 508
    "stealthy",                   // 509
    "permanent",                  // 510
    "enticing",                   // 511
    "idle",                       // 512
    "busy",                       // 513
    "regular",                    // 514
    "final",                      // 515
    "ironic",                     // 516
    "even",                       // 517
    "bold",                       // 518
    "silent",                     // 519
    "sometimes",                  // 520
    "always",                     // 521
    "never",                      // 522
    "furiously",                  // 523
    "slyly",                      // 524
    "carefully",                  // 525
    "blithely",                   // 526
    "quickly",                    // 527
    "fluffily",                   // 528
    "slowly",                     // 529
    "quietly",                    // 530
    "ruthlessly",                 // 531
    "thinly",                     // 532
    "closely",                    // 533
    "doggedly",                   // 534
    "daringly",                   // 535
    "bravely",                    // 536
    "stealthily",                 // 537
    "permanently",                // 538
    "enticingly",                 // 539
    "idly",                       // 540
    "busily",                     // 541
    "regularly",                  // 542
    "finally",                    // 543
    "ironically",                 // 544
    "evenly",                     // 545
    "boldly",                     // 546
    "silently",                   // 547
    "about",                      // 548
    "above",                      // 549
    "according to",               // 550
    "across",                     // 551
    "after",                      // 552
    "against",                    // 553
    "along",                      // 554
    "alongside of",               // 555
    "among",                      // 556
    "around",                     // 557
    "at",                         // 558
    "atop",                       // 559
    "before",                     // 560
    "behind",                     // 561
    "beneath",                    // 562
    "beside",                     // 563
    "besides",                    // 564
    "between",                    // 565
    "beyond",                     // 566
    "by",                         // 567
    "despite",                    // 568
    "during",                     // 569
    "except",                     // 570
    "for",                        // 571
    "from",                       // 572
    "in place of",                // 573
    "inside",                     // 574
    "instead of",                 // 575
    "into",                       // 576
    "near",                       // 577
    "of",                         // 578
    "on",                         // 579
    "outside",                    // 580
    "over",                       // 581
    "past",                       // 582
    "since",                      // 583
    "through",                    // 584
    "throughout",                 // 585
    "to",                         // 586
    "toward",                     // 587
    "under",                      // 588
    "until",                      // 589
    "up",                         // 590
    "upon",                       // 591
    "without",                    // 592
    "with",                       // 593
    "within",                     // 594
    "do",                         // 595
    "may",                        // 596
    "might",                      // 597
    "shall",                      // 598
    "will",                       // 599
    "would",                      // 600
    "can",                        // 601
    "could",                      // 602
    "should",                     // 603
    "ought to",                   // 604
    "must",                       // 605
    "will have to",               // 606
    "shall have to",              // 607
    "could have to",              // 608
    "should have to",             // 609
    "must have to",               // 610
    "need to",                    // 611
    "try to",                     // 612
    "special",                    // 613
};
