// Confirmation of the results that matter by a second volunteer. A signature only
// proves that the client's code signed a record, not that its score was computed:
// anyone who builds the client can sign any score. So a result that would enter a
// lattice's best list (the sample file, the status page's best) stays awaiting
// until a rerun of its genome by a different volunteer agrees with it:
// - exactly, where both records name the seeds of their runs ("#seed0", "#seed1",
//   ... unsigned metadata kept beside the row): a run is bit-identical for a genome
//   and seed whatever the machine's threads or instruction set, so the same seeds
//   give the same trimmed mean to the last decimal. A sender who lies about its
//   seeds is refuted by the rerun of them;
// - else within the counting error of the two trimmed means (confirm_tolerance).
// A rerun that agrees confirms the record (and is confirmed by it); one that does not
// refutes it. Refuted records are kept aside: never served, listed on the status
// page with their sender, whose other awaiting results are handed out first.
// Sample files lead with confirmed results; awaiting ones follow them.
#pragma once
#include "server/store.h"

#include <string>
#include <vector>

// Standard errors of the difference of two trimmed means allowed in an agreement.
constexpr double CONFIRM_Z = 4.0;
// Particles of a run where the records do not say ("#particles"): the smallest
// source the lattices run, so that the tolerance errs wide.
constexpr int CONFIRM_PARTICLES = 1000;
// Genomes handed out to confirm with one upload answer.
constexpr int CONFIRM_WORK = 2;
// Volunteers a record is handed to at once: the reruns of the newest this many count.
constexpr int CONFIRM_ASSIGNEES = 8;

// The hand-out list ";a;b;" with user added last (once; ';' in the name read as
// ','), the oldest beyond CONFIRM_ASSIGNEES dropped.
std::string confirmassignees(const std::string& list, const std::string& user);

// The unsigned metadata of an uploaded genome that says how to reproduce its
// score, in a canonical form: "#runs", "#particles" and "#seed<i>" entries in that
// order ("" when there is none).
std::string confirmmeta(const std::string& genometext);
// The seeds named by such metadata, in run order, written "s0,s1,..." ("" for none).
std::string confirmseeds(const std::string& meta);
// "#runs" of the metadata (1 when absent or below 1) and "#particles" (0 when absent).
int confirmruns(const std::string& meta);
int confirmparticles(const std::string& meta);

// Allowed difference of two scores (percent through, trimmed means of runsa and runsb
// runs of particles each): CONFIRM_Z binomial standard errors of the difference,
// sigma = 100 sqrt(p (1 - p) / particles) per run with p the mean share of the two,
// each mean's variance sigma^2 over the runs its trimming keeps. Never below half a
// unit of the sixth decimal.
double confirm_tolerance(double scorea, int runsa, double scoreb, int runsb, int particles);
// Whether a rerun (score and metadata) agrees with a stored record: equal to the
// sixth decimal where both name the same seeds, else within confirm_tolerance.
bool confirm_agrees(double score, const std::string& meta, double rerunscore, const std::string& rerunmeta);

// What an upload did to the confirmations.
struct ConfirmOutcome {
    std::vector<std::string> confirmed; // genome texts of records this upload confirmed
    std::vector<std::string> refuted;   // and refuted
    int senderconfirmed = 0;            // the sender's results confirmed so far (all uploads)
    int senderrefuted = 0;              // and refuted
    std::vector<ConfirmRow> work;       // records handed to the sender to confirm
};
// After the accepted records of an upload by user were stored: each one that
// reruns the genome of another sender's awaiting record handed to user to confirm
// (out->work of an earlier upload; the newest hand-out counts) confirms or refutes it;
// each one that would enter its lattice's best list of samplecount becomes a
// record awaiting confirmation. False with *error when the store failed.
bool confirmupload(Store* store, const std::vector<StoredRecord>& accepted, const std::string& user, int64_t time,
                   int samplecount, ConfirmOutcome* out, std::string* error);
// Records for user to confirm: awaiting ones of other senders, those of senders
// with a refuted result first, then the highest scores; at most n.
std::vector<ConfirmRow> confirmwork(Store* store, const std::string& user, int n);
// The sample list of a lattice (case ignored): its confirmed results best first, then
// awaiting ones and results never up for confirmation, best first; no refuted one; at most n.
ResultList confirmsample(Store* store, const std::string& lattice, int n);
