/*
 * Feeds small programs to the Cish interpreter and checks the text it hands out, the variables it
 * leaves, the trees it builds and the logs it writes. Output reaches a test through the file-level
 * pointer pieces: a test points it at a list of its own, installs capture as the text handler,
 * runs the source and sets the pointer back to null. The helper run does this for short sources
 * and returns the interpreter along with the text, so that varstate can look at variables
 * afterwards. Other tests call the parser directly and inspect tokens, rules or tree dumps. The
 * last part reads stored inputs from a folder and compares a written report of each run with its
 * reference.
 */
#include "lattice/cish.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The list capture appends to. The handler receives nothing but the text, so its destination has
// to be shared this way. It must point at a live list whenever an interpreter with capture
// installed runs, since capture does not test it for null.
std::vector<std::string>* pieces;
const char* stopword; // a piece containing it stops the run

// Text handler of the tests. A result of 1 asks the interpreter to stop, 0 lets it go on.
int capture(const char* text)
{
    // Recorded before the stop word is looked for, so the piece that stops the run is still in the
    // list.
    pieces->push_back(text);
    return stopword && strstr(text, stopword) ? 1 : 0;
}

// CODE leaves the interpreter as Cish_new made it and reads the source as code from the first
// character. LATTICE treats it as text with code between "#" markers, so "x = 1" is an assignment
// in the first mode and plain output in the second.
enum Mode { CODE, LATTICE };

// What a run leaves behind. text is the pieces joined together; pieces keeps the borders between
// calls of the handler, which the stop test needs. Owning cish keeps the variables readable after
// the run.
struct Outcome {
    std::string text;
    std::vector<std::string> pieces;
    CishPtr cish;
};

// Runs source in a new interpreter, so that nothing carries over from an earlier run. The source
// ends at its first zero byte; survive passes a length instead.
Outcome run(const char* source, Mode mode, const char* stop = nullptr)
{
    Outcome o;
    o.cish.reset(Cish_new());
    if (mode == LATTICE)
        Cish_setmode(o.cish.get(), "#", "#", 3);
    o.cish->texthandler = capture;
    pieces = &o.pieces;
    stopword = stop;
    Cish_run(o.cish.get(), source);
    // Cleared before returning, because the pointer refers to a local object and is meant for this
    // one run only.
    pieces = nullptr;
    stopword = nullptr;
    for (const std::string& p : o.pieces)
        o.text += p;
    return o;
}

// "?" marks a variable that must exist without a value; "nan" one that is NaN.
std::string varstate(Cish* cish, const char* name)
{
    // The lookup also answers for a name that no code has given a value, such as x in
    // StopAskedWhileParsing, so such a name reads as "?" as well.
    CishVariable* v = Cish_var(cish, name);
    if (!v->value.type[0])
        return "?";
    // NaN gets a name here so that the expectations do not depend on how Cish_valuetext spells it.
    if (!strcmp(v->value.type, "Xn") && std::isnan(v->value.x))
        return "nan";
    return Cish_valuetext(v->value);
}

// Each row runs alone and states the language rules by example. Integer operators are expected to
// work on unsigned 32-bit values: -7 % 3 is 4294967289 % 3 = 0, and 1 << 33 gives 2 because the
// shift count wraps to 1. int rounds halves upwards, so 2.5 gives 3 and -2.5 gives -2. The row
// with c ? (x = 1) : (y = 2) expects both branches to be carried out, whatever c is.
TEST(Cish, SourceToTextAndVariables)
{
    struct Case {
        const char* source;
        Mode mode;
        const char* text; // null: not checked
        // Expected states as varstate spells them. Variables not listed here are not compared, so
        // a row names just those it is about.
        std::map<std::string, std::string> vars;
    } cases[] = {
        // Markers, text mode and the newline flag.
        {"#x#", LATTICE, "x", {{"x", "?"}}},
        {"#x = 1/3;##x#", LATTICE, "0.333333333333333", {}},
        {"#x = 2#", LATTICE, "2", {{"x", "2"}}},
        {"#x = 2;#", LATTICE, "", {{"x", "2"}}},
        {"#b = 5;#a #b# c", LATTICE, "a 5 c", {}},
        {"#x = 1\nx = 2", LATTICE, "1\nx = 2", {{"x", "1"}}},
        {"x = 1", LATTICE, "x = 1", {}},
        // Subtraction against negation.
        {"a = 5; b = 3; c = a-b; d = a - b; e = a -b; f = -b; g = a * -b; h = - b;", CODE, nullptr,
         {{"c", "2"}, {"d", "2"}, {"e", "2"}, {"f", "-3"}, {"g", "-15"}, {"h", "?"}}},
        {"x = 5 -1; y = 2 - -1;", CODE, nullptr, {{"x", "4"}, {"y", "3"}}},
        // A bracketed operand before '+', '-' or '&' is added to, not followed by a sign.
        {"a = (-2.5) + 1; b = (0-2.5) + 1; c = floor(-2.5) + ceil(2.1); d = (2) -1; e = (-3) & 1;", CODE, nullptr,
         {{"a", "-1.5"}, {"b", "-1.5"}, {"c", "0"}, {"d", "1"}, {"e", "1"}}},
        {"v[1] = 4; i = 1; a = v[-(-i)] + 1; b = (1) + +2; if (1) -b; c = 2; if (c) +c;", CODE, nullptr,
         {{"a", "5"}, {"b", "3"}, {"c", "2"}}},
        // No word boundary after keywords; comments.
        {"forward", CODE, "ward", {}},
        {"x = 1; // x = 2;\ny = 2; /* y = 3; */ z = x + y;", CODE, nullptr, {{"x", "1"}, {"y", "2"}, {"z", "3"}}},
        {"#x = 4; // note# stays text\n#x#", LATTICE, " \n4", {}},
        {"x = 1; /* never closed", CODE, " ", {{"x", "1"}}},
        // Numbers.
        {"a = .5; b = 1e-3; c = 2E2; d = 7.;", CODE, nullptr, {{"a", "0.5"}, {"b", "0.001"}, {"c", "200"}, {"d", "7"}}},
        // Precedence and the operators.
        {"x = a + b * 2; y = 2 + 3 * 4; z = 1 ? 2 : 3; w = 1 == 1 ? 10 : 20;", CODE, nullptr,
         {{"y", "14"}, {"z", "2"}, {"w", "10"}}},
        {"x = -7 % 3; y = 7 % 3; z = 5 % 0; w = 5; w %= 0;", CODE, nullptr,
         {{"x", "0"}, {"y", "1"}, {"z", "nan"}, {"w", "nan"}}},
        {"a = -1 | 0; b = 1 << 33; c = ~0; d = 6 & 3; e = 6 ^ 3; f = 256 >> 4;", CODE, nullptr,
         {{"a", "4294967295"}, {"b", "2"}, {"c", "4294967295"}, {"d", "2"}, {"e", "5"}, {"f", "16"}}},
        {"a = 3 < 4; b = 3 >= 4; c = 2 != 2; d = 1 && 0; e = 1 || 0; f = !0; g = !3; h = +4;", CODE, nullptr,
         {{"a", "1"}, {"b", "0"}, {"c", "0"}, {"d", "0"}, {"e", "1"}, {"f", "1"}, {"g", "0"}, {"h", "4"}}},
        {"a = int(2.5); b = int(-2.5); c = floor(2.7) + ceil(2.1); d = sqrt(16); e = ln(exp(2)); f = nosuch(1);",
         CODE, nullptr, {{"a", "3"}, {"b", "-2"}, {"c", "5"}, {"d", "4"}, {"e", "2"}, {"f", "?"}}},
        {"c = 0; c ? (x = 1) : (y = 2);", CODE, nullptr, {{"x", "1"}, {"y", "2"}}},
        // An expression without value left in the text reads as the empty value.
        {"#y = u ? 1 : 2#", LATTICE, "?Unknown?", {{"y", "?"}}},
        {"#Sqrt(4)#", LATTICE, "?Unknown?", {}},
        {"#sizeof(a)#", LATTICE, "?Unknown?", {}},
        // Assignments and variables.
        {"y = x;", CODE, nullptr, {{"x", "?"}, {"y", "?"}}},
        {"x += 1; y -= 2; z = 3; z *= 4; w = 8; w /= 2; s = 3; s <<= 2; t = 1; t |= 6;", CODE, nullptr,
         {{"x", "1"}, {"y", "-2"}, {"z", "12"}, {"w", "4"}, {"s", "12"}, {"t", "7"}}},
        {"x = y = 3;", CODE, nullptr, {{"x", "3"}, {"y", "3"}}},
        {"x = 1; x++; y = x; x--; z++;", CODE, nullptr, {{"x", "1"}, {"y", "2"}, {"z", "?"}}},
        {"#a[1] = 4;##a1#", LATTICE, "4", {}},
        {"b1[2] = 7; a[2][3] = 1; i = 1; c[i + 1] = 5;", CODE, nullptr, {{"b1_2", "7"}, {"a2_3", "1"}, {"c2", "5"}}},
        // Control flow.
        {"for (i = 0; i < 3; i++) n += 2;", CODE, nullptr, {{"n", "6"}, {"i", "3"}}},
        {"do n += 1; while (n < 5);", CODE, nullptr, {{"n", "5"}}},
        {"n = 10; do n += 1; while (n < 5);", CODE, nullptr, {{"n", "11"}}},
        {"n = 0; while (n < 4) n++;", CODE, nullptr, {{"n", "4"}}},
        {"if (a) x = 1; else x = 2; a = 1; if (a) y = 1; else y = 2;", CODE, nullptr, {{"x", "2"}, {"y", "1"}}},
        {"if (1) { x = 1; y = 2; } else { x = 3; } else z = 1;", CODE, nullptr, {{"x", "1"}, {"y", "2"}, {"z", "?"}}},
        {"#for (i = 0; i < 3; i++) {#x#}#", LATTICE, "xxx", {}},
        {"for (i = 0; i < 3; i++) {i}", CODE, "012", {}},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.source, c.mode);
        if (c.text) {
            EXPECT_EQ(o.text, c.text) << c.source;
        }
        for (const auto& [name, want] : c.vars)
            EXPECT_EQ(varstate(o.cish.get(), name.c_str()), want) << c.source << " : " << name;
    }
}

// Checks the tokenizer by itself. In "a>>=b" the operator has to come out as one fragment rather
// than as ">>" and "=", while "forward" splits into the fragment "for" and the name "ward".
TEST(Cish, TokensOfNumbersAndFragments)
{
    struct Case {
        const char* source;
        std::vector<std::string> kinds;
    } cases[] = {
        {"1.2.3", {"Text", "Opfrag", "Xn"}}, // '1' rejected as a number, then '.', then 2.3
        {".5", {"Xn"}},
        {"1e-3", {"Xn"}},
        {".", {"Opfrag"}},
        {"1ex", {"Text", "Xl"}},
        {"forward", {"Opfrag", "Xl"}},
        {"a>>=b", {"Xl", "Opfrag", "Xl"}},
    };
    for (const Case& c : cases) {
        CishPtr cish(Cish_new());
        cish->rules.clear(); // no rules: the root holds the tokens as read
        CishTree root(Cish_parse(cish.get(), c.source));
        std::vector<std::string> kinds;
        for (const CishNode* n : root->children)
            kinds.push_back(n->value.type);
        EXPECT_EQ(kinds, c.kinds) << c.source;
    }
}

// Checks how rules nest and what a dump looks like. The product sits one level below the sum,
// which is how precedence shows in the tree. The operator nodes have no value yet, since parsing
// builds the tree without running it.
TEST(Cish, TreeOfAssignment)
{
    CishPtr cish(Cish_new());
    CishTree root(Cish_parse(cish.get(), "x = a + b * 2;"));
    EXPECT_EQ(Cish_dump(root.get()),
              "Root:'x = a + b * 2;' arity 1\n"
              "  S:X ; 'x = a + b * 2;' arity 1\n"
              "    X:Xl = X Value=?Unknown? 'x = a + b * 2' arity 2\n"
              "      Xl:Value=x 'x'\n"
              "      X:X + X Value=?Unknown? 'a + b * 2' arity 2\n"
              "        Xl:Value=a 'a'\n"
              "        X:X * X Value=?Unknown? 'b * 2' arity 2\n"
              "          Xl:Value=b 'b'\n"
              "          Xn:Value=2 '2'\n");
    CishTree two(Cish_parse(cish.get(), "x=1; y=2;"));
    // Stops the test here if the count is wrong, because the next checks index children[0]. Two
    // statements are expected to be joined under a single S node.
    ASSERT_EQ(two->children.size(), 1u);
    EXPECT_STREQ(two->children[0]->value.type, "S");
    // A node's index refers to a position in the rule list, so the list must not change between
    // parsing and this lookup.
    EXPECT_STREQ(cish->rules[two->children[0]->index].s, "S S");
}

// Checks figures derived from the rule patterns, the sorting of the rules, and that adding a
// pattern already present replaces it instead of growing the list.
TEST(Cish, RuleAnalysis)
{
    CishPtr cish(Cish_new());
    EXPECT_EQ(cish->fragments.size(), 51u);
    // Pattern to expected span and number of placeholders, in this order. "X ? X : X" has three
    // places for an operand, ";" has none.
    std::map<std::string, std::pair<int, int>> want = {
        {"X * X", {4, 2}}, {"X ;", {2, 1}}, {"Xl ++", {2, 1}}, {"sizeof( Xl )", {3, 1}},
        {"TextText", {3, 2}}, {"X ? X : X", {6, 3}}, {";", {1, 0}},
    };
    for (const CishOp& op : cish->rules)
        if (want.count(op.s)) {
            EXPECT_EQ(op.span, want[op.s].first) << op.s;
            EXPECT_EQ(op.placeholders, want[op.s].second) << op.s;
        }
    for (size_t k = 1; k < cish->rules.size(); k++)
        EXPECT_LE(cish->rules[k - 1].prec, cish->rules[k].prec);
    // A known pattern only changes its precedence.
    size_t n = cish->rules.size();
    Cish_addop(cish.get(), Cish_op("X + X", "X", 41));
    EXPECT_EQ(cish->rules.size(), n);
    Outcome o;
    // varstate and run results work on the interpreter inside an Outcome. After the move only
    // o.cish may be used. With the usual precedence the next line would give 2 * 3 + 4 = 10.
    o.cish = std::move(cish);
    Cish_run(o.cish.get(), "y = 2 * 3 + 4;");
    EXPECT_EQ(varstate(o.cish.get(), "y"), "14"); // '+' now binds tighter: 2 * 7
}

TEST(Cish, Kilpatrick)
{
    Outcome o = run("k = Kilpatrick(2.01e8);", CODE);
    double e = Cish_var(o.cish.get(), "k")->value.x;
    // A rough check of the size of the root. At 1.47e7 the formula below gives about 3.54e8 *
    // 0.561 = 1.99e8, so the next check, with its tolerance of 1.0 on 2.01e8, is by far the
    // stricter one.
    EXPECT_NEAR(e, 1.47e7, 0.01e7);
    // It solves f = 1.64e-6 E^2 exp(-8.5e6/E).
    EXPECT_NEAR(1.64e-6 * e * e * exp(-8.5e6 / e), 2.01e8, 1.0);
    // No root: the search still ends.
    EXPECT_TRUE(std::isfinite(Cish_kilpatrick(0)) || std::isnan(Cish_kilpatrick(0)));
    // The results are dropped on purpose: the check is that these calls return.
    Cish_kilpatrick(NAN);
    Cish_kilpatrick(-5);
}

TEST(Cish, StoppingTextHandler)
{
    // The first code section runs before " stop " is handed out, so x has its value. The handler's
    // answer then ends the run, and neither the later code nor the text " b " may appear.
    Outcome o = run("a #x = 1;# stop #y = 2;# b #z = 3#", LATTICE, "stop");
    EXPECT_EQ(o.pieces, (std::vector<std::string>{"a ", " stop "}));
    EXPECT_EQ(varstate(o.cish.get(), "x"), "1");
    EXPECT_EQ(varstate(o.cish.get(), "y"), "?");
    EXPECT_EQ(varstate(o.cish.get(), "z"), "?");
}

// A stop asked while a long text is still being read into a tree ends the run there:
// the poll handler is asked during tokenizing and during the reduction, and none of
// the text is run. Each row asks for the stop at a later poll.
TEST(Cish, StopAskedWhileParsing)
{
    // Builds one code section of 200000 names, long enough for the poll handler to be asked many
    // times before the tree is complete.
    std::string code = "#";
    for (int i = 0; i < 200000; i++)
        code += "a ";
    // The newline ends the code section, so what follows is text. If the run went on past the
    // stop, that text would reach capture and the check for an empty list would fail.
    code += "\nx = 1;";
    // Static because the poll handler is a lambda without captures, which can still use static
    // variables. Both are set again for each row.
    static int polls, stopat;
    for (int at : {1, 7, 20}) { // 6 polls while tokenizing, the rest in the reduction
        CishPtr cish(Cish_new());
        Cish_setmode(cish.get(), "#", "#", 3);
        std::vector<std::string> out;
        pieces = &out;
        cish->texthandler = capture;
        polls = 0;
        stopat = at;
        // Answers 1 from poll number stopat onwards. It counts before comparing, so the first call
        // is poll 1.
        cish->pollhandler = [] { return ++polls >= stopat ? 1 : 0; };
        Cish_run(cish.get(), code.data(), code.size());
        pieces = nullptr;
        // Equality also shows that the handler is not asked again once it has requested the stop.
        EXPECT_EQ(polls, at);
        EXPECT_TRUE(out.empty()) << at << ": " << out.size() << " pieces";
        EXPECT_EQ(varstate(cish.get(), "x"), "?");
    }
}

// Checks variables set by the host program, with dots in their names, and what survives the end of
// a scope. Both "inner" and "kept" are first mentioned inside the scope, but only the one made
// through Cish_setvar outlasts it.
TEST(Cish, HostVariablesAndScopes)
{
    CishPtr cish(Cish_new());
    Cish_setvar(cish.get(), "Q1.Length", Cish_number(0.25));
    Cish_enterscope(cish.get());
    // The lookup itself makes the variable, since the name has not been used before; the value is
    // then written straight into it.
    Cish_var(cish.get(), "inner")->value = Cish_number(1);
    Cish_setvar(cish.get(), "kept", Cish_number(2));
    EXPECT_EQ(Cish_var(cish.get(), "Q1.Length")->value.x, 0.25);
    Cish_exitscope(cish.get());
    EXPECT_EQ(varstate(cish.get(), "kept"), "2");
    EXPECT_EQ(varstate(cish.get(), "inner"), "?");
    std::vector<std::string> out;
    pieces = &out;
    cish->texthandler = capture;
    Cish_setmode(cish.get(), "#", "#", 3);
    // The dotted name is read as one variable: 2 * 0.25 = 0.5 arrives as a piece of its own
    // between the surrounding texts.
    Cish_run(cish.get(), "D1 #2*Q1.Length# m");
    pieces = nullptr;
    EXPECT_EQ(out, (std::vector<std::string>{"D1 ", "0.5", " m"}));
    EXPECT_EQ(Cish_valuetext(CishValue()), "?Unknown?");
    // Built by hand to get a value of type Xl that names no variable.
    CishValue lv;
    strcpy(lv.type, "Xl");
    EXPECT_EQ(Cish_valuetext(lv), "?Unspecified LValue?");
    EXPECT_EQ(Cish_valuetext(Cish_text("t")), "Text 't'");
}

// Checks the token and tree logs, the shortening of long source texts, the absence of a log for a
// harmless tree, and the dump of very deep trees. The parts share one log folder.
TEST(Cish, DebugLogs)
{
    std::string dir = platform_tempfolder() + "/cish_test_logs";
    // A run that ended early may have left the folder behind, and an old oddtree.log would spoil
    // the check that none is written.
    platform_removetree(dir.c_str());
    ASSERT_TRUE(platform_makefolder(dir.c_str()));
    CishPtr cish(Cish_new());
    cish->debug = true;
    cish->logfolder = dir;
    // The tree is a temporary and is released at once; only the logs written while parsing matter
    // here.
    CishTree(Cish_parse(cish.get(), "x = 1;"));
    std::string tokens, tree, odd;
    ASSERT_TRUE(platform_readwhole((dir + "/cishtokenout.log").c_str(), tokens));
    ASSERT_TRUE(platform_readwhole((dir + "/cishtreeout.log").c_str(), tree));
    // Blanks are tokens of their own in this log, whereas the tree below has no nodes for them.
    EXPECT_EQ(tokens, "Xl:Value=x 'x'\nText:' '\nOpfrag:= '='\nText:' '\nXn:Value=1 '1'\nOpfrag:; ';'\n");
    EXPECT_EQ(tree, "Root:'x = 1;' arity 1\n"
                    "  S:X ; 'x = 1;' arity 1\n"
                    "    X:Xl = X Value=?Unknown? 'x = 1' arity 2\n"
                    "      Xl:Value=x 'x'\n"
                    "      Xn:Value=1 '1'\n");
    // Long texts are shortened and newlines shown as byte 172.
    cish.reset(Cish_new());
    cish->rules.clear();
    std::string longtext = "#\n" + std::string(40, 'a') + std::string(20, 'b');
    CishTree root(Cish_parse(cish.get(), longtext.c_str()));
    // The source has 62 characters. The first 37 are kept ("#", the newline and 35 of the 40 a's)
    // and the last 11, with "..." in place of the 14 between. The literal has to end right after
    // \xac, because an 'a' following it would be read as one more hex digit.
    std::string want = "Root:'#\xac" + std::string(35, 'a') + "..." + std::string(11, 'b') + "' arity 2\n";
    EXPECT_EQ(Cish_dump(root.get()).substr(0, want.size()), want);
    // An expression without value in the text is the empty value's text: nothing
    // is odd about the tree, so no oddtree.log.
    CishPtr lattice(Cish_new());
    Cish_setmode(lattice.get(), "#", "#", 3);
    lattice->logfolder = dir;
    std::vector<std::string> out;
    pieces = &out;
    lattice->texthandler = capture;
    Cish_run(lattice.get(), "#u ? 1 : 2#");
    pieces = nullptr;
    EXPECT_EQ(out, (std::vector<std::string>{"?Unknown?"}));
    EXPECT_FALSE(platform_readwhole((dir + "/oddtree.log").c_str(), odd));
    // Deep trees: indentation stops growing at CISH_DUMPINDENT levels, deeper lines
    // carry their level, and the log written piece by piece equals the dump.
    CishPtr deep(Cish_new());
    deep->debug = true;
    deep->logfolder = dir;
    // 200 nested brackets around a number, to go deeper than the indentation grows.
    std::string nested = std::string(200, '(') + "1" + std::string(200, ')') + ";";
    CishTree deeptree(Cish_parse(deep.get(), nested.c_str()));
    std::string dump = Cish_dump(deeptree.get());
    ASSERT_TRUE(platform_readwhole((dir + "/cishtreeout.log").c_str(), tree));
    // This also shows that the new parse replaced the tree log of the first one instead of adding
    // to it.
    EXPECT_EQ(tree, dump);
    size_t widest = 0;
    // Visits the dump line by line; next is set in the body before the loop step uses it. This
    // relies on the dump ending with a newline: otherwise find returns npos, npos + 1 wraps to 0
    // and the scan starts over.
    for (size_t at = 0, next; at < dump.size(); at = next + 1) {
        next = dump.find('\n', at);
        size_t indent = dump.find_first_not_of(' ', at) - at;
        widest = std::max(widest, indent);
    }
    EXPECT_EQ(widest, 2u * CISH_DUMPINDENT);
    // The root is level 0 and the statement level 1. The 200 brackets take levels 2 to 201, which
    // puts the number on level 202.
    EXPECT_NE(dump.find(std::string(2 * CISH_DUMPINDENT, ' ') + "[202] Xn:Value=1 '1'\n"), std::string::npos)
        << dump.substr(dump.size() - 300);
    platform_removetree(dir.c_str());
}

// Function names are case-sensitive: sqrt is known, Sqrt is not. Each unknown call gives one
// warning in the order of the code, and its target stays without a value.
TEST(Cish, UnknownFunctionsWarn)
{
    // Static so that the handler, a lambda without captures, can reach it.
    static std::vector<std::string> warnings;
    CishPtr cish(Cish_new());
    cish->warninghandler = [](const char* text) { warnings.push_back(text); };
    Cish_run(cish.get(), "a = sqrt(4); b = Sqrt(4); c = nosuch(a);");
    EXPECT_EQ(varstate(cish.get(), "a"), "2");
    EXPECT_EQ(varstate(cish.get(), "b"), "?");
    EXPECT_EQ(warnings, (std::vector<std::string>{"[WARNING] Unknown function 'Sqrt' in lattice code",
                                                  "[WARNING] Unknown function 'nosuch' in lattice code"}));
}

const char* const regressions = ZELVAR_SOURCE_DIR "/tests/lattice/cish_regressions";

// The result of the read is not reported here. For a reference that cannot be read, the comparison
// in StoredCases is what fails.
std::string readfile(const std::string& path)
{
    std::string data;
    platform_readwhole(path.c_str(), data);
    return data;
}

// The inputs of cish_regressions/ by name (the file name without ".txt"), in name order.
std::map<std::string, std::string> storedcases()
{
    // readdir promises no order, so the map does the sorting; this keeps the order of the cases
    // the same on each machine.
    std::map<std::string, std::string> cases;
    if (DIR* d = opendir(regressions)) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // Longer than four characters, so that a file called just ".txt" does not become a
            // case with an empty name.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
                cases[name.substr(0, name.size() - 4)] = readfile(std::string(regressions) + "/" + name);
        }
        closedir(d);
    }
    return cases;
}

// Input that must neither crash nor hang, in both reading modes.
void survive(const std::string& text)
{
    // Pass 0 reads the text as code, pass 1 as a lattice file with "#" markers.
    for (int mode = 0; mode < 2; mode++) {
        CishPtr cish(Cish_new());
        if (mode)
            Cish_setmode(cish.get(), "#", "#", 3);
        // This is what ends inputs such as "while (1) x++;", which would otherwise run forever.
        cish->steplimit = 10000;
        std::vector<std::string> out;
        pieces = &out;
        cish->texthandler = capture;
        // The length is passed along because the random inputs can contain zero bytes, where a
        // plain C string would end.
        Cish_run(cish.get(), text.data(), text.size());
        pieces = nullptr;
    }
}

// Deep nesting, unclosed comments, endless loops and random bytes. The first two inputs are valid
// programs, so their results are checked too; for the others it is enough that the run comes back.
TEST(Cish, HostileInput)
{
    std::string deep = "x = " + std::string(10000, '(') + "1" + std::string(10000, ')') + ";";
    {
        Outcome o = run(deep.c_str(), CODE);
        EXPECT_EQ(varstate(o.cish.get(), "x"), "1");
    }
    // Ten thousand conditions, each the body of the one before, to test nesting through statements
    // rather than brackets.
    std::string ifs;
    for (int k = 0; k < 10000; k++)
        ifs += "if (1) ";
    ifs += "y = 2;";
    {
        Outcome o = run(ifs.c_str(), CODE);
        EXPECT_EQ(varstate(o.cish.get(), "y"), "2");
    }
    survive(std::string(10000, '('));
    survive(std::string(10000, ')'));
    survive(std::string(10000, '!') + "1");
    survive(std::string(10000, '-') + "1");
    survive("/*");
    survive("#/*\n*");
    survive("while (1) x++;");
    survive("for (i = 0; 1; i++) {#i#}");
    survive("do ; while (1);");
    survive(std::string(5000, '#'));
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int k = 0; k < 20; k++) {
        std::string garbage(2000, 0);
        for (char& c : garbage)
            c = (char)(rng() & 0xff);
        survive(garbage);
    }
    // The stored cases (see Cish.StoredCases).
    for (const auto& [name, input] : storedcases())
        survive(input);
}

// The stored cases of cish_regressions/: every <name>.txt read as a lattice file is
// ("#" markers, text first, a newline ends code; a step limit), and what that gave
// when the references were last written: <name>.out holds the text made, the
// variables left in the order they were made, the warnings and whether the step
// limit cut the run off. ZELVAR_REGRESSION_UPDATE=1 writes the .out files anew
// (scripts/update-regressions).
TEST(Cish, StoredCases)
{
    const char* update = getenv("ZELVAR_REGRESSION_UPDATE");
    const bool updating = update && !strcmp(update, "1");
    const auto cases = storedcases();
    // Without this, a missing or empty folder would leave the loop below with nothing to do and
    // the test would pass.
    ASSERT_FALSE(cases.empty()) << regressions;
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        static std::vector<std::string> warnings;
        // The list is static, so it still holds the warnings of the case before.
        warnings.clear();
        CishPtr cish(Cish_new());
        Cish_setmode(cish.get(), "#", "#", 3);
        cish->steplimit = 10000;
        cish->warninghandler = [](const char* text) { warnings.push_back(text); };
        std::vector<std::string> out;
        pieces = &out;
        cish->texthandler = capture;
        Cish_run(cish.get(), input.data(), input.size());
        pieces = nullptr;
        std::string made = "--- text\n";
        for (const std::string& p : out)
            made += p;
        // Starts with a newline because the text of a case need not end with one, and the heading
        // has to begin its own line.
        made += "\n--- variables\n";
        for (const auto& v : cish->variables)
            made += v->name + " = " + varstate(cish.get(), v->name.c_str()) + "\n";
        made += "--- warnings\n";
        for (const std::string& w : warnings)
            made += w + "\n";
        // The step counter goes past the limit only when the run was cut off, so the report
        // records this as part of the expected result.
        made += cish->steps > cish->steplimit ? "--- cut off by the step limit\n" : "--- ran to its end\n";
        const std::string stored = std::string(regressions) + "/" + name + ".out";
        if (updating) {
            // Binary mode writes the bytes as they are, without translating line ends, so the file
            // can match made exactly.
            FILE* f = fopen(stored.c_str(), "wb");
            ASSERT_TRUE(f) << stored;
            fwrite(made.data(), 1, made.size(), f);
            // Closing writes out what is still buffered. The comparison below reads the file back,
            // also when updating, and so confirms that it was stored completely.
            fclose(f);
        }
        EXPECT_EQ(made, readfile(stored)) << "(if the change is intended: scripts/update-regressions)";
    }
}

} // namespace
