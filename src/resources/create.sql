CREATE TABLE version (
    version VARCHAR);
    
INSERT INTO version VALUES('2');

CREATE TABLE hosts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    guid VARCHAR,
    cpuid VARCHAR,
    osname VARCHAR,
    mac VARCHAR,
    ip VARCHAR,
    rootdevice VARCHAR,
    lastupdate DATE);

CREATE TABLE hostfiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    host_id INTEGER,
    file_id INTEGER,
    FOREIGN KEY(host_id) REFERENCES hosts(id) ON DELETE CASCADE
    FOREIGN KEY(file_id) REFERENCES files(id) ON DELETE CASCADE);

CREATE TABLE actions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    action VARCHAR);

CREATE TABLE historys (
    id INTEGER PRIMARY KEY,
    datetime DATE,
    action_id VARCHAR,
    host_id INTEGER,
    file_id1 INTEGER,
    file_id2 INTEGER,
    FOREIGN KEY(action_id) REFERENCES actions(id) ON DELETE CASCADE
    FOREIGN KEY(host_id) REFERENCES hosts(id) ON DELETE CASCADE
    FOREIGN KEY(file_id1) REFERENCES files(id) ON DELETE CASCADE
    FOREIGN KEY(file_id2) REFERENCES files(id) ON DELETE CASCADE);

CREATE TABLE hashes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    hash VARCHAR);

CREATE TABLE files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    FilePath VARCHAR,
    FileHash INTEGER,
    Status VARCHAR,
    LegalCopyright VARCHAR,
    LegalTrademarks VARCHAR,
    InternalName VARCHAR,
    FileVersion VARCHAR,
    CompanyName VARCHAR,
    Comments VARCHAR,
    ProductName VARCHAR,
    ProductVersion VARCHAR,
    PrivateBuild VARCHAR,
    SpecialBuild VARCHAR,
    OriginalFilename VARCHAR,
    Imports VARCHAR,
    BoundImports VARCHAR,
    DelayedImports VARCHAR,
    LastUpdateTime VARCHAR,
    CreateTime VARCHAR,
    LastAccessTime VARCHAR,
    Permissions VARCHAR,
    PreviousHash VARCHAR,
    FileDescription VARCHAR,
    FOREIGN KEY(FileHash) REFERENCES hashes(id) ON DELETE CASCADE 
);

CREATE TABLE sections (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id INTEGER,
    name VARCHAR,
    flags VARCHAR,
    virtualaddress VARCHAR,
    virtualsize VARCHAR,
    actualsize VARCHAR,
    entropy VARCHAR,
    hash_id INTEGER,
    FOREIGN KEY(hash_id) REFERENCES hashes(id) ON DELETE CASCADE
    FOREIGN KEY(file_id) REFERENCES files(id) ON DELETE CASCADE 
);
