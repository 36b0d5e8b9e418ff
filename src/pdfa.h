// pdfa.cpp: what a PDF/A-1b document needs that the program makes itself:
// the ICC profile of its output intent, the XMP packet of its catalog's
// /Metadata, and the date both carry.
#pragma once

#include <string>

// The bytes of an ICC profile (version 2.1.0, display class, RGB to XYZ)
// of sRGB IEC61966-2.1, computed from sRGB's published values: for the
// stream, with /N 3, that the output intent's /DestOutputProfile names.
// The same bytes on every run.
std::string srgbprofile();

// The XMP packet of the catalog's /Metadata stream (/Type /Metadata
// /Subtype /XML, no filter): PDF/A-1b, producer "vorlant", format
// application/pdf, and, when `created` is not empty, that ISO 8601 date
// (from sourcedate) as the creation, modification and metadata date. The
// Info dictionary agrees with it: /Producer (vorlant), and with a date
// /CreationDate and /ModDate of sourcedate's `pdf`, without one neither.
std::string xmpmetadata(const std::string &created);

// SOURCE_DATE_EPOCH, decimal seconds since 1970-01-01T00:00:00Z up to
// 9999-12-31T23:59:59Z, in UTC: `iso` as XMP writes it
// ("2026-12-21T04:05:09Z"), `pdf` as the Info dictionary does
// ("D:20261221040509Z"; PDFBox's preflight reads "Z00'00'" as no time
// zone, out of step with XMP's "Z"). False, and both empty, when the
// variable is unset, empty, not all digits or beyond that range.
bool sourcedate(std::string &iso, std::string &pdf);
