// The failures the persistence layer lets out.
//
// Every database failure that leaves the store (or the engine and schema
// guard) is one of these; each carries one message text, normally the
// database's own text. Callers above the store see nothing of SQLite.
//
//   PersistenceError            common base; never thrown itself
//   DatabaseUnavailableError    cannot create the folder, open the file, get
//                               past a lock within the busy time-out, or do
//                               I/O; also a database that is not a database
//     DatabaseCorruptError      the file's content is damaged ("database disk
//                               image is malformed", "file is not a database")
//   IntegrityConstraintError    a primary-key, unique, foreign-key or check
//                               constraint failed, or a store rule was broken
//   MappingError                a stored row does not make a valid record
//                               (a defect or damaged data, never caller input)
//   SchemaVersionMismatchError  the recorded schema revision is unknown here
#ifndef ORDWYN_PERSISTENCE_PERSISTENCE_ERRORS_H_
#define ORDWYN_PERSISTENCE_PERSISTENCE_ERRORS_H_

#include <stdexcept>
#include <string>

namespace ordwyn {

class PersistenceError : public std::runtime_error {
 protected:
  explicit PersistenceError(const std::string& message) : std::runtime_error(message) {}
};

class DatabaseUnavailableError : public PersistenceError {
 public:
  explicit DatabaseUnavailableError(const std::string& message) : PersistenceError(message) {}
};

// A damaged file is unusable like any other unavailable database; the
// subclass lets a caller that can go on without the database (the start-up's
// repairs) stop instead of writing into it.
class DatabaseCorruptError : public DatabaseUnavailableError {
 public:
  explicit DatabaseCorruptError(const std::string& message) : DatabaseUnavailableError(message) {}
};

class IntegrityConstraintError : public PersistenceError {
 public:
  explicit IntegrityConstraintError(const std::string& message) : PersistenceError(message) {}
};

class MappingError : public PersistenceError {
 public:
  explicit MappingError(const std::string& message) : PersistenceError(message) {}
};

class SchemaVersionMismatchError : public PersistenceError {
 public:
  explicit SchemaVersionMismatchError(const std::string& message) : PersistenceError(message) {}
};

}  // namespace ordwyn

#endif  // ORDWYN_PERSISTENCE_PERSISTENCE_ERRORS_H_
