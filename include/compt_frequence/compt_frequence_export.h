/* The mark of the names that the compt_frequence library exports; all other
 * names stay inside it. */
#ifndef COMPT_FREQUENCE_EXPORT_H
#define COMPT_FREQUENCE_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define COMPT_FREQUENCE_API __attribute__((visibility("default")))
#else
#define COMPT_FREQUENCE_API
#endif

#endif /* COMPT_FREQUENCE_EXPORT_H */
